// A stand-in for the window's dialogs: answers at once and records what the window asked.
#pragma once

#include <QSet>
#include <QString>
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
        return request.offerSaveRejects ? answerToSaveOffer : app::MessageAnswer::Ok;
    }
    std::optional<QString> openFile(QWidget*, const app::OpenFileRequest& request) override {
        opened.push_back(request);
        return openAnswer;
    }
    std::optional<QString> saveFile(QWidget*, const QString&, const QString&) override { return saveAnswer; }
    bool fileExists(const QString& path) const override { return existing.contains(path); }

    std::vector<app::MessageRequest> messages;
    std::function<void(const app::MessageRequest&)> onMessage;
    app::MessageAnswer answerToSaveOffer = app::MessageAnswer::Ok;
    std::vector<app::OpenFileRequest> opened;
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    QSet<QString> existing;
};

}  // namespace kaven::test
