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
    void Navigate(const QString& url) override { m_fake->Navigate(url); }
    void Refresh() override { m_fake->Refresh(); }
    bool Busy() override { return m_fake->Busy(); }
    void Stop() override { m_fake->Stop(); }
    bool LoadFailed() override { return m_fake->LoadFailed(); }
    int FailedStatus() override { return m_fake->FailedStatus(); }
    QString InnerText() override { return m_fake->InnerText(); }
    QString LocationURL() override { return m_fake->LocationURL(); }
    bool HasElement(const QString& id) override { return m_fake->HasElement(id); }
    void setValue(const QString& id, const QString& value) override { m_fake->setValue(id, value); }
    void Submit(int formIndex) override { m_fake->Submit(formIndex); }
    void Quit() override { m_fake->Quit(); }
    Task<void> pause(int milliseconds) override { return m_fake->pause(milliseconds); }
    Task<void> whenStarted() override { return m_fake->whenStarted(); }
    void terminate() noexcept override { m_fake->terminate(); }

  private:
    std::shared_ptr<FakeBrowser> m_fake;
};
