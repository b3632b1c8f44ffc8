#pragma once

#include "gui/Panels.h"

#include <QList>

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

    QList<PanelRequest> requests;
    QList<PanelAnswer> answers;
};
