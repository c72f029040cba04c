#pragma once
#include "site/site.h"

#include <QString>
#include <QStringList>

#include <optional>

// A browser that plays a script: the page text each load shows, how long it stays busy, whether
// the load fails, and a failure thrown at a chosen call. It records what was asked of it.
class FakeBrowser : public Browser {
  public:
    // The page texts, one per load (Navigate, Refresh, Submit), in order; the last one stays.
    QStringList pages;
    // Busy reads true this many times after each load before it reads false.
    int busyPolls = 0;
    // What LoadFailed answers once a load has ended.
    bool loadFails = false;

    // Throws BrowserError(number) at the `onCall`-th call of the named operation ("Refresh",
    // "Busy", "InnerText", "pause", ...).
    void failAt(const QString& operation, int number, int onCall = 1);

    // Every call, in order, by operation name; pauses as "pause 3000".
    QStringList calls;
    int loads = 0;
    bool visible = true;
    bool quit = false;
    bool terminated = false;

    void setVisible(bool value) override;
    void Navigate(const QString& url) override;
    void Refresh() override;
    bool Busy() override;
    bool LoadFailed() override;
    QString InnerText() override;
    void setValue(const QString& elementId, const QString& value) override;
    void Submit(int formIndex) override;
    void Quit() override;
    void pause(int milliseconds) override;
    void terminate() noexcept override;

  private:
    void enter(const QString& operation, const QString& detail = QString());
    void startLoad();

    struct Failure {
        QString operation;
        int number;
        int onCall;
    };
    std::optional<Failure> m_failure;
    int m_busyLeft = 0;
};
