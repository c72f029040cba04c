#pragma once
#include <QList>

#include <functional>
#include <memory>

#include "support/FakeBrowser.h"

// Hands out fake browsers, each prepared by the test, and keeps what each one was asked to do
// after the program has let go of it.
class FakeBrowserFactory : public BrowserFactory {
  public:
    // Prepares each new browser; the argument counts the browsers made so far, from 0.
    std::function<void(FakeBrowser&, int)> prepare;
    // Called at every creation before the browser exists; a test can look at the program then.
    std::function<void()> onCreate;
    // Creation fails with "no browser" when set.
    bool noBrowser = false;

    struct Record {
        QStringList calls;
        bool visible = false;
        bool destroyed = false;
    };
    // One record per browser made, kept up to date while the browser lives.
    QList<std::shared_ptr<Record>> made;

    std::unique_ptr<Browser> create() override {
        if (onCreate)
            onCreate();
        if (noBrowser)
            throw BrowserError(kBrowserNotFound, QStringLiteral("chromium was not found on PATH"));
        auto record = std::make_shared<Record>();
        made.append(record);
        auto browser = std::make_unique<RecordingBrowser>(record);
        if (prepare)
            prepare(*browser, int(made.size()) - 1);
        return browser;
    }

  private:
    class RecordingBrowser : public FakeBrowser {
      public:
        explicit RecordingBrowser(std::shared_ptr<Record> record) : m_record(std::move(record)) {
            onCall = [this] { sync(); };
        }
        ~RecordingBrowser() override {
            sync();
            m_record->destroyed = true;
        }
        void setVisible(bool value) override {
            FakeBrowser::setVisible(value);
            sync();
        }
        // A browser quit while a flow holds it lives on until that flow lets go.
        void Quit() override {
            try {
                FakeBrowser::Quit();
            } catch (...) {
                sync();
                throw;
            }
            sync();
        }

      private:
        void sync() {
            m_record->calls = calls;
            m_record->visible = visible;
        }
        std::shared_ptr<Record> m_record;
    };
};
