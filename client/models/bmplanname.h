#pragma once

#include <QAbstractTableModel>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The list of loaded plans: one row per plan, its title and the name of its summary state in
// that state's colours. Rows are in load order; the plan manager adds and removes them, each
// plan's scene reports its state through slotUpdateSceneState.
class BmPlanName : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit BmPlanName(QObject *parent = nullptr);

    void addPlan(const QString &uid, const QString &title);
    void removePlan(const QString &uid);
    void setTitle(const QString &uid, const QString &title);
    void clear();

    std::optional<int> rowOf(const QString &uid) const;
    // Ascending.
    QStringList uids() const;
    // The uid of a row, empty when no plan holds it.
    QString uidAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

public slots:
    void slotUpdateSceneState(QString uid, uchar state);

private:
    quint16 rows = 0;
    int columns = 1;
    QMap<QString, quint16> rowByUid;
    QMap<quint16, QString> titles;
    QMap<quint16, quint8> states;
};
