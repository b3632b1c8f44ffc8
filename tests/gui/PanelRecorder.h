#pragma once

#include "gui/Panels.h"

#include <QList>
#include <QTest>

#include <initializer_list>

// Answers the sheets, alerts and open panels of a test in place of the user and keeps what they
// asked. With no answer queued the real dialog shows.
class PanelRecorder final {
public:
    PanelRecorder()
    {
        Panels::setAnswerer([this](const PanelRequest &request) -> std::optional<PanelAnswer> {
            requests.append(request);
            if (answers.isEmpty())
                return std::nullopt;
            return answers.takeFirst();
        });
    }
    ~PanelRecorder() { Panels::setAnswerer({}); }
    PanelRecorder(const PanelRecorder &) = delete;
    PanelRecorder &operator=(const PanelRecorder &) = delete;

    void answerButtons(std::initializer_list<int> buttons)
    {
        for (int button : buttons) {
            PanelAnswer answer;
            answer.button = button;
            answers.append(answer);
        }
    }

    // Checks that exactly one sheet or alert was asked for and what it showed.
    void verifyOnlyMessage(
        PanelRequest::Kind kind, const QString &title, const QString &text, const QStringList &buttons) const
    {
        QCOMPARE(requests.size(), 1);
        const PanelRequest &request = requests.constFirst();
        QCOMPARE(request.kind, kind);
        QCOMPARE(request.title, title);
        QCOMPARE(request.text, text);
        QCOMPARE(request.buttons, buttons);
    }

    QList<PanelRequest> requests;
    QList<PanelAnswer> answers;
};
