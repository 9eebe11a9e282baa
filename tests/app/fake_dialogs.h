// A stand-in for the window's dialogs: answers at once and records what the window asked.
#pragma once

#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/dialogs.h"

namespace kaven::test {

class FakeDialogs : public app::Dialogs {
public:
    app::MessageAnswer message(QWidget*, const app::MessageRequest& request) override {
        messages.push_back(request);
        if (onMessage) onMessage(request);
        if (!request.offerSaveRejects) return app::MessageAnswer::Ok;
        if (saveOfferAnswers.empty()) return answerToSaveOffer;
        const app::MessageAnswer answer = saveOfferAnswers.front();
        saveOfferAnswers.pop_front();
        return answer;
    }
    std::optional<QString> openFile(QWidget*, const app::OpenFileRequest& request) override {
        opened.push_back(request);
        return openAnswer;
    }
    std::optional<QString> saveFile(QWidget*, const QString&, const QString&) override {
        ++saveDialogs;
        if (saveAnswers.empty()) return saveAnswer;
        const std::optional<QString> answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    bool fileExists(const QString& path) const override { return existing.contains(path); }

    std::vector<app::MessageRequest> messages;
    std::function<void(const app::MessageRequest&)> onMessage;
    app::MessageAnswer answerToSaveOffer = app::MessageAnswer::Ok;
    // Answers to the offer to save, and of the save dialog, taken in turn before the fixed ones.
    std::deque<app::MessageAnswer> saveOfferAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    int saveDialogs = 0;
    std::vector<app::OpenFileRequest> opened;
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    QSet<QString> existing;
};

}  // namespace kaven::test
