#pragma once

#include <QtGlobal>

#include <utility>

// What a bounded queue of a script channel could not take: counted from the first drop, told
// once as the episode begins and once, with the count, as it ends (when the queue has run
// empty), so a storm costs two log lines, not one per drop.
class OverflowEpisode
{
public:
    // Counts one drop; true for the first of an episode.
    bool drop() { return dropped++ == 0; }
    bool running() const { return dropped > 0; }
    // The count of the episode that ends now; 0 when none ran.
    qint64 end() { return std::exchange(dropped, 0); }

private:
    qint64 dropped = 0;
};
