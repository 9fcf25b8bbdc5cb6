#pragma once
// A question service for tests: answers come from queues the test fills, and
// every box shown is recorded, so a test checks the texts and their order.
#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

#include "shell/app/QuestionService.h"

namespace qnfat::shell::test {

class ScriptedQuestions final : public QuestionService {
  public:
    struct Shown {
        QString kind; // "ask", "ask3", "tell", "folder", "open", "save"
        QString text;
        QString caption;
        Icon icon = Icon::None;
    };

    std::deque<Answer> answers; // for Ask and AskWithCancel, in order
    std::deque<QString> chosen; // for the file choosers, in order
    std::vector<Shown> shown;
    int unscripted = 0;

    bool Ask(QWidget*, const QString& text, const QString& caption, Icon icon) override {
        shown.push_back({"ask", text, caption, icon});
        return Next() == Answer::Yes;
    }
    Answer AskWithCancel(QWidget*, const QString& text, const QString& caption,
                         Icon icon) override {
        shown.push_back({"ask3", text, caption, icon});
        return Next();
    }
    void Tell(QWidget*, const QString& text, const QString& caption, Icon icon) override {
        shown.push_back({"tell", text, caption, icon});
    }
    QString ChooseFolder(QWidget*, const QString& caption, const QString&) override {
        shown.push_back({"folder", {}, caption, Icon::None});
        return NextPath();
    }
    QString ChooseOpenFile(QWidget*, const QString& caption, const QString&,
                           const QString&) override {
        shown.push_back({"open", {}, caption, Icon::None});
        return NextPath();
    }
    QString ChooseSaveFile(QWidget*, const QString& caption, const QString&,
                           const QString&) override {
        shown.push_back({"save", {}, caption, Icon::None});
        return NextPath();
    }

  private:
    // An unscripted box is a test fault; exceptions must not cross Qt's event
    // loop, so it is counted (tests check `unscripted == 0`) and answered No.
    Answer Next() {
        if (answers.empty()) {
            ++unscripted;
            return Answer::No;
        }
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    QString NextPath() {
        if (chosen.empty())
            return {};
        QString p = chosen.front();
        chosen.pop_front();
        return p;
    }
};

} // namespace qnfat::shell::test
