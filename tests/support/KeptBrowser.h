#pragma once
#include <memory>

#include "support/FakeBrowser.h"

// Hands a fake browser to an owner that will destroy what it is given, while the test keeps the
// fake itself, so what a replaced browser was asked stays readable.
class KeptBrowser : public Browser {
  public:
    explicit KeptBrowser(std::shared_ptr<FakeBrowser> fake) : m_fake(std::move(fake)) {}
    FakeBrowser* fake() const { return m_fake.get(); }

    void setVisible(bool visible) override { m_fake->setVisible(visible); }
    Task<PageLoad> Navigate(QString url) override { return m_fake->Navigate(std::move(url)); }
    Task<PageLoad> Refresh() override { return m_fake->Refresh(); }
    Task<QString> InnerText() override { return m_fake->InnerText(); }
    Task<QString> LocationURL() override { return m_fake->LocationURL(); }
    Task<bool> HasElement(QString id) override { return m_fake->HasElement(std::move(id)); }
    Task<void> setValue(QString id, QString value) override {
        return m_fake->setValue(std::move(id), std::move(value));
    }
    Task<PageLoad> SubmitFormWith(QStringList fieldIds) override {
        return m_fake->SubmitFormWith(std::move(fieldIds));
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
