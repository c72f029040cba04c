#include "SiteState.h"

#include <algorithm>
#include <iterator>

namespace {

struct NamedTopPage {
    const char* name;
    TopPageVariant variant;
};

const NamedTopPage kTopPages[] = {
    {"normal", TopPageVariant::Normal},
    {"alert", TopPageVariant::Alert},
    {"confirm", TopPageVariant::Confirm},
    {"late-alert", TopPageVariant::LateAlert},
    {"beforeunload", TopPageVariant::BeforeUnload},
    {"stalled-image", TopPageVariant::StalledImage},
    {"stalled-frame", TopPageVariant::StalledFrame},
    {"stalled-script", TopPageVariant::StalledScript},
    {"busy-script", TopPageVariant::BusyScript},
    {"meta-refresh", TopPageVariant::MetaRefresh},
    {"script-redirect", TopPageVariant::ScriptRedirect},
    {"late-list", TopPageVariant::LateList},
    {"popup", TopPageVariant::Popup},
    {"slow-line", TopPageVariant::SlowLine},
    {"cut-line", TopPageVariant::CutLine},
    {"self-reload", TopPageVariant::SelfReload},
};

struct NamedLoginPage {
    const char* name;
    LoginPageVariant variant;
};

const NamedLoginPage kLoginPages[] = {
    {"normal", LoginPageVariant::Normal},
    {"no-email", LoginPageVariant::NoEmail},
    {"no-password", LoginPageVariant::NoPassword},
    {"one-form", LoginPageVariant::OneForm},
    {"alert", LoginPageVariant::Alert},
    {"form-first", LoginPageVariant::FormFirst},
    {"form-third", LoginPageVariant::FormThird},
    {"late-form", LoginPageVariant::LateForm},
    {"script-form", LoginPageVariant::ScriptForm},
    {"script-form-late", LoginPageVariant::ScriptFormLate},
    {"no-form", LoginPageVariant::NoForm},
    {"frame", LoginPageVariant::Frame},
    {"session-form", LoginPageVariant::SessionForm},
    {"foreign-frame", LoginPageVariant::ForeignFrame},
};

template <typename Named, std::size_t N>
std::string NamesOf(const Named (&named)[N]) {
    std::string names;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) {
            names += i + 1 == N ? " or " : ", ";
        }
        names += named[i].name;
    }
    return names;
}

// The late list alternates between a list that comes soon and one that comes late.
constexpr int kSoonListMilliseconds = 1000;
constexpr int kLateListMilliseconds = 5000;

constexpr std::chrono::minutes kLongestStall{10};

}  // namespace

std::optional<LoginPageVariant> LoginPageVariantFromName(const std::string& name) {
    for (const auto& page : kLoginPages) {
        if (name == page.name) {
            return page.variant;
        }
    }
    return std::nullopt;
}

std::string LoginPageVariantNames() {
    return NamesOf(kLoginPages);
}

std::optional<TopPageVariant> TopPageVariantFromName(const std::string& name) {
    for (const auto& page : kTopPages) {
        if (name == page.name) {
            return page.variant;
        }
    }
    return std::nullopt;
}

std::string TopPageVariantNames() {
    return NamesOf(kTopPages);
}

SiteState::SiteState(Account account, int articles,
                     std::optional<std::chrono::seconds> demoArticleAfter)
    : account_(std::move(account)), demoArticleAfter_(demoArticleAfter) {
    for (int i = 0; i < articles; ++i) {
        AddArticleLocked(std::nullopt);
    }
}

bool SiteState::HasSession(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    return !sessionId.empty() && sessions_.contains(sessionId);
}

std::optional<std::string> SiteState::Login(const std::string& email, const std::string& password) {
    std::lock_guard lock(mutex_);
    ++stats_.submissions;
    if (email != account_.email || password != account_.password) {
        ++stats_.failedLogins;
        return std::nullopt;
    }
    ++stats_.logins;
    if (demoArticleAfter_ && !demoArticleDue_) {
        demoArticleDue_ = NowLocked() + *demoArticleAfter_;
    }
    std::string id = NewSessionIdLocked();
    sessions_.insert(id);
    return id;
}

void SiteState::Logout(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    ++stats_.logouts;
    sessions_.erase(sessionId);
}

TopPageView SiteState::TopPage() {
    std::lock_guard lock(mutex_);
    AddDueDemoArticleLocked();
    ++stats_.topViews;
    TopPageView view;
    view.titlesNewestFirst.reserve(articles_.size());
    for (auto it = articles_.rbegin(); it != articles_.rend(); ++it) {
        view.titlesNewestFirst.push_back(it->title);
        view.numbersNewestFirst.push_back(it->number);
    }
    view.variant = topPage_;
    if (topPage_ == TopPageVariant::LateList) {
        view.listDelayMilliseconds =
            lateListViews_++ % 2 == 0 ? kSoonListMilliseconds : kLateListMilliseconds;
    }
    if (topPage_ == TopPageVariant::MetaRefresh || topPage_ == TopPageVariant::ScriptRedirect ||
        topPage_ == TopPageVariant::SlowLine || topPage_ == TopPageVariant::CutLine) {
        topPage_ = TopPageVariant::Normal;
    }
    return view;
}

void SiteState::CountMemberSearch() {
    std::lock_guard lock(mutex_);
    ++stats_.memberSearches;
}

std::optional<std::string> SiteState::ArticleView(int number) {
    std::lock_guard lock(mutex_);
    for (const Article& article : articles_) {
        if (article.number == number) {
            ++stats_.articleViews;
            return article.title;
        }
    }
    return std::nullopt;
}

void SiteState::CountNoticeView() {
    std::lock_guard lock(mutex_);
    ++stats_.noticeViews;
}

void SiteState::CountPasswordInAddress() {
    std::lock_guard lock(mutex_);
    ++stats_.passwordsInAddresses;
}

void SiteState::CountLoginPageView() {
    std::lock_guard lock(mutex_);
    ++stats_.loginPageViews;
}

LoginPageVariant SiteState::LoginPage() {
    std::lock_guard lock(mutex_);
    return loginPage_;
}

std::optional<int> SiteState::FaultStatus() {
    std::lock_guard lock(mutex_);
    return faultStatus_;
}

void SiteState::CountSubmission() {
    std::lock_guard lock(mutex_);
    ++stats_.submissions;
}

int SiteState::FaultRetryAfter() {
    std::lock_guard lock(mutex_);
    return faultStatus_ ? faultRetryAfter_ : 0;
}

std::optional<int> SiteState::TakeSubmitAnswer() {
    std::lock_guard lock(mutex_);
    if (submitAnswers_ == 0) {
        return std::nullopt;
    }
    --submitAnswers_;
    return submitAnswer_;
}

void SiteState::SetNextSubmits(int answer, int count) {
    std::lock_guard lock(mutex_);
    submitAnswer_ = answer;
    submitAnswers_ = std::max(count, 0);
}

void SiteState::WaitForDelay(const std::string& path) {
    std::unique_lock lock(mutex_);
    if (delay_.count() > 0 && (delayPath_.empty() || delayPath_ == path)) {
        ++held_;
        wake_.wait_for(lock, delay_, [this] { return shuttingDown_; });
        --held_;
    }
}

void SiteState::HoldStalled() {
    std::unique_lock lock(mutex_);
    const long round = stallRound_;
    ++stalled_;
    wake_.wait_for(lock, kLongestStall,
                   [this, round] { return shuttingDown_ || stallRound_ != round; });
    --stalled_;
}

std::string SiteState::RedirectFor(const std::string& page) {
    std::lock_guard lock(mutex_);
    const auto found = redirects_.find(page);
    return found == redirects_.end() ? std::string() : found->second;
}

void SiteState::SetRedirect(const std::string& page, const std::string& target) {
    std::lock_guard lock(mutex_);
    if (target.empty()) {
        redirects_.erase(page);
    } else {
        redirects_[page] = target;
    }
}

void SiteState::AddArticle(const std::optional<std::string>& title) {
    std::lock_guard lock(mutex_);
    AddArticleLocked(title);
}

bool SiteState::RemoveNewestArticle() {
    std::lock_guard lock(mutex_);
    if (articles_.empty()) {
        return false;
    }
    articles_.pop_back();
    return true;
}

bool SiteState::EditNewestArticle(const std::string& title) {
    std::lock_guard lock(mutex_);
    if (articles_.empty()) {
        return false;
    }
    articles_.back().title = title;
    return true;
}

void SiteState::SetArticles(int count, std::optional<std::size_t> titleBytes) {
    std::lock_guard lock(mutex_);
    articles_.clear();
    for (int i = 0; i < count; ++i) {
        AddArticleLocked(std::nullopt);
        if (titleBytes) {
            articles_.back().title = PaddedTitle(articles_.back().title, *titleBytes);
        }
    }
}

void SiteState::SetFaultStatus(int status, int retryAfter) {
    std::lock_guard lock(mutex_);
    if (status == 0 || status == 200) {
        faultStatus_.reset();
    } else {
        faultStatus_ = status;
    }
    faultRetryAfter_ = std::max(retryAfter, 0);
}

void SiteState::SetDelay(std::chrono::milliseconds delay, const std::string& path) {
    std::lock_guard lock(mutex_);
    delay_ = std::max(delay, std::chrono::milliseconds(0));
    delayPath_ = path;
}

void SiteState::ExpireSessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

void SiteState::SetLoginPage(LoginPageVariant variant) {
    std::lock_guard lock(mutex_);
    loginPage_ = variant;
}

void SiteState::SetTopPage(TopPageVariant variant) {
    {
        std::lock_guard lock(mutex_);
        topPage_ = variant;
        ++stallRound_;
        lateListViews_ = 0;
    }
    wake_.notify_all();
}

void SiteState::SetAccount(Account account) {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
}

SiteStats SiteState::Stats() {
    std::lock_guard lock(mutex_);
    SiteStats stats = stats_;
    stats.sessions = static_cast<long>(sessions_.size());
    stats.heldRequests = held_;
    stats.stalledRequests = stalled_;
    return stats;
}

void SiteState::ResetStats() {
    std::lock_guard lock(mutex_);
    stats_ = {};
}

void SiteState::AdvanceClock(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    clockAdvance_ += by;
}

void SiteState::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
    }
    wake_.notify_all();
}

void SiteState::AddArticleLocked(const std::optional<std::string>& title) {
    const int number = nextArticleNumber_++;
    articles_.push_back({number, title.value_or(MadeUpTitle(number))});
}

void SiteState::AddDueDemoArticleLocked() {
    // Added when the next page is asked for rather than by a timer of its own: nobody can see
    // the article before then, and the service needs no extra thread.
    if (demoArticleDue_ && NowLocked() >= *demoArticleDue_) {
        demoArticleDue_.reset();
        demoArticleAfter_.reset();
        AddArticleLocked(std::nullopt);
    }
}

std::string SiteState::NewSessionIdLocked() {
    // 128 bits from the system's random source: a session id must not be guessable.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int word = 0; word < 4; ++word) {
        const std::uint32_t bits = random_();
        for (int shift = 0; shift < 32; shift += 4) {
            id += kHex[(bits >> shift) & 0xF];
        }
    }
    return id;
}
