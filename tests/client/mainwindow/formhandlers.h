/*
 * Lists the window's form connections as plain text and offers two lookups that compare such a row
 * with the meta-objects of live classes. A row goes from the table to objectHasSignal with the
 * form's object, or to receiverHasHandlerSlot with the window's meta-object and that object. Both
 * lookups walk the method tables at run time, so a renamed object, signal or slot still compiles
 * here and shows only as a false result. Nothing is connected and no state is kept, so the lookups
 * can run in any order.
 */
#pragma once

// The window's handler slots that the form connects by name (object, signal, slot). The form's
// tests check that each object exists and has the signal; the window's tests check that the
// window has each slot and that the slot takes what the signal gives.

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>

// One connection as three names. The pointers refer to string literals, which live as long as the
// program, so a row can be copied freely and owns nothing.
struct FormHandler
{
    // The objectName the form gives the widget. It is not unique in the table: tableEvents has one
    // row for clicked and another for customContextMenuRequested.
    const char *object;
    // The bare name without parameters, so one row covers every overload of the signal.
    const char *signal;
    // Spelled on_, then the object, an underscore and the signal, which is the pattern
    // QMetaObject::connectSlotsByName looks for. Object btnNote with signal clicked gives
    // on_btnNote_clicked. It is written out in full, so a change to either of the other two fields
    // must be repeated here.
    const char *slot;
};

// Being inline, the table can be included in several sources of one program without a duplicate
// definition. A new on_ slot needs its row added by hand, since nothing here derives rows from the
// form or the window. A widget with two handled signals takes two rows, as displayNameAllParts
// does for clicked and toggled.
inline constexpr FormHandler formHandlers[] = {
    {"cBoxReasons", "textActivated", "on_cBoxReasons_textActivated"},
    {"cBoxMeasures", "textActivated", "on_cBoxMeasures_textActivated"},
    {"btnRemoveArch", "clicked", "on_btnRemoveArch_clicked"},
    {"pBtnStopSound", "clicked", "on_pBtnStopSound_clicked"},
    {"tableAlarmsC", "clicked", "on_tableAlarmsC_clicked"},
    {"tableAlarmsT", "clicked", "on_tableAlarmsT_clicked"},
    {"btnNote", "clicked", "on_btnNote_clicked"},
    {"BttnPartsArm", "clicked", "on_BttnPartsArm_clicked"},
    {"cboxNote", "toggled", "on_cboxNote_toggled"},
    {"BttnPartsDisarm", "clicked", "on_BttnPartsDisarm_clicked"},
    {"tablePartsG", "clicked", "on_tablePartsG_clicked"},
    {"BttnGPartArm", "clicked", "on_BttnGPartArm_clicked"},
    {"BttnGPartDisarm", "clicked", "on_BttnGPartDisarm_clicked"},
    {"tableParts", "clicked", "on_tableParts_clicked"},
    {"tableSh", "clicked", "on_tableSh_clicked"},
    {"BttnPartArm", "clicked", "on_BttnPartArm_clicked"},
    {"BttnPartArmAll", "clicked", "on_BttnPartArmAll_clicked"},
    {"BttnPartDisarm", "clicked", "on_BttnPartDisarm_clicked"},
    {"BttnPartDisarmAll", "clicked", "on_BttnPartDisarmAll_clicked"},
    {"treeDevSh", "clicked", "on_treeDevSh_clicked"},
    {"BttnShArm", "clicked", "on_BttnShArm_clicked"},
    {"BttnShDisarm", "clicked", "on_BttnShDisarm_clicked"},
    {"treeViewScript", "doubleClicked", "on_treeViewScript_doubleClicked"},
    {"btnStartScripts", "clicked", "on_btnStartScripts_clicked"},
    {"cBoxTypeSKUD", "currentIndexChanged", "on_cBoxTypeSKUD_currentIndexChanged"},
    {"tViewSKUD", "clicked", "on_tViewSKUD_clicked"},
    {"tableEvents", "clicked", "on_tableEvents_clicked"},
    {"tableEvents", "customContextMenuRequested", "on_tableEvents_customContextMenuRequested"},
    {"tableAllEvents", "clicked", "on_tableAllEvents_clicked"},
    {"cBoxTReport", "currentIndexChanged", "on_cBoxTReport_currentIndexChanged"},
    {"checkBoxFG_All", "toggled", "on_checkBoxFG_All_toggled"},
    {"checkBoxFG_ONLYALARMS", "toggled", "on_checkBoxFG_ONLYALARMS_toggled"},
    {"checkBoxFG_DATE", "toggled", "on_checkBoxFG_DATE_toggled"},
    {"toolDateBegin", "clicked", "on_toolDateBegin_clicked"},
    {"toolDateEnd", "clicked", "on_toolDateEnd_clicked"},
    {"buttonDefaultFilter", "clicked", "on_buttonDefaultFilter_clicked"},
    {"buttonSetFilter", "clicked", "on_buttonSetFilter_clicked"},
    {"comboBoxEColor", "currentIndexChanged", "on_comboBoxEColor_currentIndexChanged"},
    {"checkBoxAutoScrolAllEvents", "toggled", "on_checkBoxAutoScrolAllEvents_toggled"},
    {"checkBoxShowTime2", "toggled", "on_checkBoxShowTime2_toggled"},
    {"pushButtonESave", "clicked", "on_pushButtonESave_clicked"},
    {"pushButtonECBoard", "clicked", "on_pushButtonECBoard_clicked"},
    {"btnReorder", "clicked", "on_btnReorder_clicked"},
    {"btnTreeCollapse", "clicked", "on_btnTreeCollapse_clicked"},
    {"btnTreeExpande", "clicked", "on_btnTreeExpande_clicked"},
    {"operatorPwd", "returnPressed", "on_operatorPwd_returnPressed"},
    {"Authorize", "clicked", "on_Authorize_clicked"},
    {"checkConfigPassword", "returnPressed", "on_checkConfigPassword_returnPressed"},
    {"autoLogin", "textChanged", "on_autoLogin_textChanged"},
    {"btnAddServer", "clicked", "on_btnAddServer_clicked"},
    {"btnRemoveServer", "clicked", "on_btnRemoveServer_clicked"},
    {"btnSaveServer", "clicked", "on_btnSaveServer_clicked"},
    {"btnLoadServer", "clicked", "on_btnLoadServer_clicked"},
    {"btnRestartServer", "clicked", "on_btnRestartServer_clicked"},
    {"cbNotClose", "clicked", "on_cbNotClose_clicked"},
    {"pBtnExit", "clicked", "on_pBtnExit_clicked"},
    {"checkBoxAutoStart", "clicked", "on_checkBoxAutoStart_clicked"},
    {"checkBoxHide", "clicked", "on_checkBoxHide_clicked"},
    {"checkBoxTray", "clicked", "on_checkBoxTray_clicked"},
    {"showIfAlarm", "clicked", "on_showIfAlarm_clicked"},
    {"onlyTwoPlans", "clicked", "on_onlyTwoPlans_clicked"},
    {"displayNameAllParts", "clicked", "on_displayNameAllParts_clicked"},
    {"displayNameAllParts", "toggled", "on_displayNameAllParts_toggled"},
    {"namePKUinEvents", "clicked", "on_namePKUinEvents_clicked"},
    {"namePKUinEvents", "toggled", "on_namePKUinEvents_toggled"},
    {"requestNotAllADC", "clicked", "on_requestNotAllADC_clicked"},
    {"cBoxControlRL", "clicked", "on_cBoxControlRL_clicked"},
    {"cBoxPlanDouble", "clicked", "on_cBoxPlanDouble_clicked"},
    {"checkBoxDoubleTabs", "clicked", "on_checkBoxDoubleTabs_clicked"},
    {"checkBoxFireTest", "clicked", "on_checkBoxFireTest_clicked"},
    {"checkBoxTabAlarm", "toggled", "on_checkBoxTabAlarm_toggled"},
    {"checkBoxTabDuty", "toggled", "on_checkBoxTabDuty_toggled"},
    {"checkBoxTabEvents", "toggled", "on_checkBoxTabEvents_toggled"},
    {"checkBoxTabDevices", "toggled", "on_checkBoxTabDevices_toggled"},
    {"checkBoxTabLogin", "toggled", "on_checkBoxTabLogin_toggled"},
    {"checkBoxTabAbout", "toggled", "on_checkBoxTabAbout_toggled"},
    {"cBoxPhotoWindow", "clicked", "on_cBoxPhotoWindow_clicked"},
    {"spinBoxCountPhoto", "valueChanged", "on_spinBoxCountPhoto_valueChanged"},
    {"spinBoxHeightPhoto", "valueChanged", "on_spinBoxHeightPhoto_valueChanged"},
    {"btnSetConfigPwd", "clicked", "on_btnSetConfigPwd_clicked"},
    {"soundAlarm", "clicked", "on_soundAlarm_clicked"},
    {"btnSpeak", "clicked", "on_btnSpeak_clicked"},
    {"spinBoxAlarmCount", "valueChanged", "on_spinBoxAlarmCount_valueChanged"},
    {"cBoxAlarmSpeech", "clicked", "on_cBoxAlarmSpeech_clicked"},
    {"btnAlarmSpeech", "clicked", "on_btnAlarmSpeech_clicked"},
    {"comboBoxLangSpeech", "currentIndexChanged", "on_comboBoxLangSpeech_currentIndexChanged"},
    {"comboBoxVoiceSpeech", "currentIndexChanged", "on_comboBoxVoiceSpeech_currentIndexChanged"},
    {"btnVPhotoYes", "clicked", "on_btnVPhotoYes_clicked"},
    {"btnVPhotoNo", "clicked", "on_btnVPhotoNo_clicked"},
    {"btnExitConfig", "clicked", "on_btnExitConfig_clicked"},
};

// A signal of the object's class with this name.
inline bool objectHasSignal(const QObject *object, const char *signal)
{
    // The object must not be null. metaObject is virtual, so this is the table of the object's
    // real class even though the parameter is a plain QObject.
    const QMetaObject *meta = object->metaObject();
    // Starting at 0 takes in inherited methods, which matters because a signal such as clicked of
    // a push button is declared in its base class QAbstractButton. Starting at methodOffset would
    // miss it.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // The type is compared too, since slots and invokable methods share this table and may
        // bear the same name. The name comes as a QByteArray, so the comparison is by content and
        // not by pointer, and case counts.
        if (method.methodType() == QMetaMethod::Signal && method.name() == signal)
            return true;
    }
    return false;
}

// A slot of the receiver with the handler's name whose parameters lead the parameters of one of
// the object's signals of that name: the pairs that connecting by name joins.
inline bool receiverHasHandlerSlot(const QMetaObject *receiver, const QObject *object,
                                   const FormHandler &handler)
{
    // Two tables are in play from here: the receiver's is searched for slots and the object's for
    // signals. The receiver is given as a meta-object, so no window has to be built for the
    // question, while the object must exist.
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < receiver->methodCount(); ++i) {
        const QMetaMethod slot = receiver->method(i);
        // A method with the right name that is not declared as a slot is passed over. So is a near
        // match in spelling, because the whole name must be equal.
        if (slot.methodType() != QMetaMethod::Slot || slot.name() != handler.slot)
            continue;
        // Every overload of the signal is tried against this slot. A signal with a default
        // argument appears twice: clicked(bool checked = false) is listed as clicked(bool) and as
        // clicked(), and the slot needs to fit only one of them.
        for (int j = 0; j < meta->methodCount(); ++j) {
            const QMetaMethod signal = meta->method(j);
            if (signal.methodType() != QMetaMethod::Signal || signal.name() != handler.signal)
                continue;
            // The slot may take fewer arguments than the signal gives, but not more and not other
            // types. For clicked(bool), a slot with no parameters or with one bool passes, while
            // one taking an int fails.
            if (QMetaObject::checkConnectArgs(signal, slot))
                return true;
        }
    }
    // Reached when no slot has the name or when none of those that do fits a signal. A misfit does
    // not end the search earlier, because another overload of the slot may still fit. The result
    // does not tell the two cases apart.
    return false;
}
