/*
 * Forwards browser calls to a fake that the test owns jointly with this wrapper. Destroying the
 * wrapper gives up one reference, so the fake and its record last as long as the test holds its
 * own. The forwarded coroutines run on the fake, not on the wrapper.
 */
#pragma once
#include <memory>

#include "support/FakeBrowser.h"

// Hands a fake browser to an owner that will destroy what it is given, while the test keeps the
// fake itself, so what a replaced browser was asked stays readable.
class KeptBrowser : public Browser {
  public:
    // The fake must not be null: the forwarding methods dereference it unchecked.
    explicit KeptBrowser(std::shared_ptr<FakeBrowser> fake) : m_fake(std::move(fake)) {}
    // A borrowed pointer, valid only while some shared_ptr still holds the fake.
    FakeBrowser* fake() const { return m_fake.get(); }

    void setVisible(bool visible) override { m_fake->setVisible(visible); }
    Task<PageLoad> Navigate(QString url) override { return m_fake->Navigate(std::move(url)); }
    Task<PageLoad> Refresh() override { return m_fake->Refresh(); }
    Task<QString> InnerText() override { return m_fake->InnerText(); }
    // FakeBrowser has no version of its own, so the inherited one runs with the fake as its
    // object.
    Task<WatchedText> WatchText(QString text, int reads, int intervalMilliseconds) override {
        return m_fake->WatchText(std::move(text), reads, intervalMilliseconds);
    }
    Task<QString> LocationURL() override { return m_fake->LocationURL(); }
    Task<QJsonValue> RunScript(PageScript script, QJsonArray arguments) override {
        return m_fake->RunScript(std::move(script), std::move(arguments));
    }
    Task<PageLoad> RunAction(PageScript script, QJsonArray arguments) override {
        return m_fake->RunAction(std::move(script), std::move(arguments));
    }
    Task<QList<PageLink>> LinksWithin(QStringList texts, QString address) override {
        return m_fake->LinksWithin(std::move(texts), std::move(address));
    }
    void Quit() override { m_fake->Quit(); }
    Task<void> pause(int milliseconds) override { return m_fake->pause(milliseconds); }
    Task<void> whenStarted() override { return m_fake->whenStarted(); }
    void terminate() noexcept override { m_fake->terminate(); }

  private:
    std::shared_ptr<FakeBrowser> m_fake;
};
