#pragma once

#include <QObject>

#include <deque>
#include <functional>

// Opens the documents of application-level job commands one per turn of the main loop. Fifty
// commands sent at once would otherwise open fifty windows in one turn, and the main thread would
// be held for all their creation and first paint (measured: 300 ms and more, against about 3 ms
// for one window). One pacer lives with the application context; what is still queued when it
// goes is dropped, and each dropped command answers "Process Cancelled".
class DocumentPacer final : public QObject {
    Q_OBJECT

public:
    // The context's pacer, made the first time it is asked for.
    static DocumentPacer &of(QObject &context);

    // Runs open on a later turn, after those queued before it, one per turn.
    void add(std::function<void()> open);
    int queued() const { return static_cast<int>(m_queue.size()); }

private:
    explicit DocumentPacer(QObject &context);
    void arm();

    std::deque<std::function<void()>> m_queue;
    bool m_armed = false;
};
