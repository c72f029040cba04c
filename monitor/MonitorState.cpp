#include "monitor/MonitorState.h"

#include "settings/settings.h"
#include "site/FailureWording.h"
#include "site/HiddenBrowser.h"

MonitorState::MonitorState(std::function<QDateTime()> clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)), m_since(now()) {}

QDateTime MonitorState::now() const {
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

MonitorState::Condition MonitorState::fromLogin(basMain::LoginResult result) {
    switch (result) {
        case basMain::LoginResult::LoggedIn:
            return Condition::Working;
        case basMain::LoginResult::Refused:
        case basMain::LoginResult::Failed:
            return Condition::Refused;
        case basMain::LoginResult::Unreachable:
            return Condition::Unreachable;
        case basMain::LoginResult::ErrorAnswer:
            return Condition::ErrorAnswer;
        case basMain::LoginResult::NoAnswer:
            return Condition::NoAnswer;
        case basMain::LoginResult::BrowserLost:
            return Condition::BrowserLost;
        case basMain::LoginResult::Unreadable:
            return Condition::NotReadable;
        case basMain::LoginResult::NoLoginForm:
            return Condition::NoLoginForm;
        case basMain::LoginResult::Incomplete:
            return Condition::LoginIncomplete;
    }
    return Condition::Unreachable;
}

QString MonitorState::describe(Condition condition) {
    using basMain::Failure;
    switch (condition) {
        case Condition::Starting:
            return QStringLiteral("起動中");
        case Condition::Working:
            return QStringLiteral("監視中");
        case Condition::Unreachable:
            return basMain::TipWords(Failure::Unreachable);
        case Condition::ErrorAnswer:
            return basMain::TipWords(Failure::ErrorAnswer);
        case Condition::NoAnswer:
            return basMain::TipWords(Failure::NoAnswer);
        case Condition::Refused:
            return basMain::TipWords(Failure::Refused);
        case Condition::NoBrowser:
            return basMain::TipWords(Failure::NoBrowser);
        case Condition::NotReadable:
            return basMain::TipWords(Failure::NotReadable);
        case Condition::BrowserLost:
            return basMain::TipWords(Failure::BrowserLost);
        case Condition::Elsewhere:
            return basMain::TipWords(Failure::Elsewhere);
        case Condition::NoLoginForm:
            return basMain::TipWords(Failure::NoLoginForm);
        case Condition::LoginIncomplete:
            return basMain::TipWords(Failure::LoginIncomplete);
    }
    return QString();
}

QString MonitorState::tipLine() const {
    QString line = describe(m_condition);
    if (m_condition != Condition::Working && !m_detail.isEmpty())
        line += QStringLiteral("（%1）").arg(m_detail);
    if (m_lastGood.isValid())
        line += QStringLiteral(" 最終確認 %1").arg(m_lastGood.toString(QStringLiteral("M/d H:mm")));
    return line;
}

void MonitorState::reportAndLog(const QString& what, Condition condition, const QString& detail) {
    QString line = what + QStringLiteral(": ") + describe(condition);
    if (!detail.isEmpty())
        line += QStringLiteral(" (%1)").arg(detail);
    EventLog::Write(line);
    report(condition, detail);
}

MonitorState::Condition MonitorState::reportLogin(const QString& what, basMain::LoginResult result,
                                                  int failedStatus) {
    const Condition condition = fromLogin(result);
    reportAndLog(what, condition, statusDetail(failedStatus));
    return condition;
}

void MonitorState::report(Condition condition, const QString& detail) {
    const QDateTime at = now();
    const bool changes = condition != m_condition || detail != m_detail;
    if (condition != m_condition)
        m_since = at;
    m_condition = condition;
    m_detail = detail;
    if (condition == Condition::Working) {
        m_lastGood = at;
        if (m_outageAnnounced) {
            m_outageAnnounced = false;
            emit announce(QStringLiteral("TavloMonitor"), QStringLiteral("監視を再開しました。"),
                          false);
        }
        m_failingSince = QDateTime();
    } else if (condition != Condition::Starting) {
        if (!m_failingSince.isValid())
            m_failingSince = at;
    }
    if (!working() && m_failingSince.isValid() && !m_outageAnnounced &&
        m_failingSince.secsTo(at) >= kOutageAnnouncedAfterSeconds) {
        m_outageAnnounced = true;
        QString text = QStringLiteral("%1分以上、新着記事を確認できていません: %2")
                           .arg(kOutageAnnouncedAfterSeconds / 60)
                           .arg(describe(condition));
        if (!detail.isEmpty())
            text += QStringLiteral("（%1）").arg(detail);
        emit announce(QStringLiteral("TavloMonitor"), text, true);
    }
    // The tip carries the time of the last good check, so every working check changes it.
    if (changes || condition == Condition::Working)
        emit changed();
}

Task<bool> ReportLogin(MonitorState& state, const HiddenBrowser& hidden, MessageHost& messages,
                       QString what, LoginBox box) {
    using Condition = MonitorState::Condition;
    const Condition before = state.condition();
    const Condition now = state.reportLogin(what, hidden.lastLogin(), hidden.lastFailedStatus());
    const bool say = now != Condition::Working &&
                     (box == LoginBox::Always || (box == LoginBox::WhenNews && now != before));
    if (say)
        co_await basMain::WarnLoginResult(messages, hidden.lastLogin(), hidden.serviceAddress(),
                                          hidden.lastFailedStatus());
    co_return say;
}
