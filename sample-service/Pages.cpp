#include "Pages.h"

#include <httplib.h>

namespace {

const char* const kHead =
    "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width\">\n<title>";
const char* const kTitleEnd = "</title>\n";
const char* const kBodyStart = "</head>\n<body>\n";
const char* const kBodyEnd = "</body>\n</html>\n";

const char* const kSiteName = "Tavlo";
const char* const kTopHeading = "新着記事";
const char* const kLogout = "ログアウト";
const char* const kNoticesHeading = "お知らせ";
const char* const kNotice = "メンテナンスのお知らせ";
const char* const kArticleBody = "この記事は会員の方だけがお読みいただけます。";
// The dialog a site puts up over its page for a notice.
const char* const kAlertScript = "<script>alert(\"お知らせがあります\")</script>\n";
constexpr int kLateFormMilliseconds = 1500;

std::string Page(const std::string& title, const std::string& body, const std::string& head = {}) {
    return kHead + title + " | " + kSiteName + kTitleEnd + head + kBodyStart + body + kBodyEnd;
}

// What marks every members' page as one seen logged in.
std::string MemberHeader() {
    return std::string("<header>\n<a id=\"logout\" href=\"/account/logout\">") + kLogout +
           "</a>\n</header>\n";
}

// What a variant of the top page adds, and where: a dialog stops the page's load where its script
// stands, so it comes before the list; what a third party serves comes after it, as such parts do.
struct TopPageFixture {
    const char* head = "";
    const char* beforeList = "";
    const char* afterList = "";
};

TopPageFixture FixtureOf(TopPageVariant variant) {
    switch (variant) {
        case TopPageVariant::Normal:
            return {};
        case TopPageVariant::Alert:
            return {.beforeList = kAlertScript};
        case TopPageVariant::Confirm:
            return {.beforeList = "<script>confirm(\"お知らせを読みましたか\")</script>\n"};
        case TopPageVariant::LateAlert:
            return {.afterList =
                        "<script>window.addEventListener(\"load\", () => "
                        "setTimeout(() => alert(\"お知らせがあります\"), 500));</script>\n"};
        case TopPageVariant::BeforeUnload:
            return {.afterList =
                        "<script>window.addEventListener(\"beforeunload\", (event) => { "
                        "event.preventDefault(); event.returnValue = \"\"; });</script>\n"};
        case TopPageVariant::StalledImage:
            return {.afterList =
                        "<img src=\"/stalled/counter.gif\" width=\"1\" height=\"1\" alt=\"\">\n"};
        case TopPageVariant::StalledFrame:
            return {.afterList = "<iframe src=\"/stalled/frame\" hidden></iframe>\n"};
        case TopPageVariant::StalledScript:
            return {.afterList = "<script async src=\"/stalled/ad.js\"></script>\n"};
        case TopPageVariant::BusyScript:
            return {.afterList =
                        "<script>window.addEventListener(\"load\", () => "
                        "setTimeout(() => { for (;;) {} }, 0));</script>\n"};
        case TopPageVariant::MetaRefresh:
            return {.head = "<meta http-equiv=\"refresh\" content=\"0; url=/notices\">\n"};
        case TopPageVariant::ScriptRedirect:
            return {.afterList = "<script>location.replace(\"/notices\")</script>\n"};
        case TopPageVariant::Popup:
            return {.afterList = "<script>window.open(\"about:blank\", \"_blank\");</script>\n"};
        case TopPageVariant::SelfReload:
            return {.afterList =
                        "<script>window.addEventListener(\"load\", () => "
                        "setTimeout(() => location.reload(), 2000));</script>\n"};
        // The late list's is laid out by TopPageHtml; the slow and the cut line serve the same
        // page, slowly or cut off.
        case TopPageVariant::LateList:
        case TopPageVariant::SlowLine:
        case TopPageVariant::CutLine:
            return {};
    }
    return {};
}

// A script that moves the template's content in front of itself once the page has loaded and
// the delay has passed: what a page that fetches its parts after the load looks like to a reader
// of its text. A template's content is no part of the page's text until then.
std::string LaterScript(const std::string& templateId, int delayMilliseconds) {
    return "<script>window.addEventListener(\"load\", () => setTimeout(() => { "
           "const later = document.getElementById(\"" +
           templateId + "\"); later.replaceWith(later.content.cloneNode(true)); }, " +
           std::to_string(delayMilliseconds) + "));</script>\n";
}

std::string LanguageForm() {
    return "<form id=\"language\" action=\"/\" method=\"get\">\n"
           "<select id=\"lang\" name=\"lang\"><option>日本語</option><option>English</option>"
           "</select>\n<button type=\"submit\">表示</button>\n</form>\n";
}

std::string SearchForm() {
    return "<header>\n<form id=\"search\" action=\"/search\" method=\"get\">\n"
           "<input id=\"q\" type=\"search\" name=\"q\" placeholder=\"サイト内検索\">\n"
           "<button type=\"submit\">検索</button>\n</form>\n</header>\n";
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Error";
    }
}

}  // namespace

std::string HtmlEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

namespace {

std::string CodeQuery(const std::string& code) {
    return HtmlEscaped(httplib::detail::encode_query_param(code));
}

// How script-built sites log in: the fields go to an API by fetch, and the page's script goes on
// to the members' page, or shows the failure itself. The names are those such sites use.
std::string FetchLoginScript(const std::string& code, const std::string& trigger,
                             bool late = false) {
    return "<script>\nconst sendLogin = async (event) => {\n  event.preventDefault();\n"
           "  const body = new URLSearchParams();\n"
           "  body.set('user[email]', document.getElementById('user_email').value);\n"
           "  body.set('user[password]', document.getElementById('user_password').value);\n"
           "  const answer = await fetch('/api/session?code=" +
           CodeQuery(code) + "', {method: 'POST', body});\n" +
           std::string(late
                           ? "  if (answer.ok) {\n"
                             "    document.querySelector('main').append('ログインしています…');\n"
                             "    setTimeout(() => location.assign('/'), 1500);\n    return;\n  }\n"
                           : "  if (answer.ok) { location.assign('/'); return; }\n") +
           "  const failure = document.createElement('p');\n"
           "  failure.id = 'login_error';\n  failure.textContent = 'ログインに失敗しました';\n"
           "  document.querySelector('main').prepend(failure);\n};\n" +
           trigger + "\n</script>\n";
}

std::string LoginFields(LoginPageVariant variant, const std::string& email, bool scriptNames) {
    // The variants keep a field in place of the missing one, so the page still looks like a
    // login page that a redesign has broken.
    const std::string emailId = variant == LoginPageVariant::NoEmail ? "login_id" : "user_email";
    const std::string passwordId =
        variant == LoginPageVariant::NoPassword ? "login_secret" : "user_password";
    const std::string emailName = scriptNames ? "user[email]" : "email";
    const std::string passwordName = scriptNames ? "user[password]" : "password";
    return "<p><label for=\"" + emailId + "\">メールアドレス</label>\n<input id=\"" + emailId +
           "\" type=\"text\" name=\"" + emailName + "\" autocomplete=\"username\" value=\"" +
           HtmlEscaped(email) + "\"></p>\n<p><label for=\"" + passwordId +
           "\">パスワード</label>\n<input id=\"" + passwordId + "\" type=\"password\" name=\"" +
           passwordName + "\" autocomplete=\"current-password\"></p>\n";
}

// The form of a site whose framework posts the login to an address of its own, which serves no
// page, with a token the form must bring back.
std::string SessionForm(const LoginPageContent& content) {
    return "<form id=\"login\" action=\"/session?code=" + CodeQuery(content.code) +
           "\" method=\"post\">\n<input type=\"hidden\" name=\"authenticity_token\" value=\"" +
           HtmlEscaped(content.token) + "\">\n" +
           LoginFields(content.variant, content.email, true) +
           "<p><button type=\"submit\">ログイン</button></p>\n</form>\n";
}

std::string LoginForm(const LoginPageContent& content, const std::string& target = {}) {
    return "<form id=\"login\" action=\"/login?code=" + CodeQuery(content.code) +
           "\" method=\"post\"" + (target.empty() ? "" : " target=\"" + target + "\"") + ">\n" +
           LoginFields(content.variant, content.email, false) +
           "<p><button type=\"submit\">ログイン</button></p>\n</form>\n";
}

}  // namespace

std::string LoginPageHtml(const LoginPageContent& content) {
    const LoginPageVariant variant = content.variant;
    std::string body;
    if (variant == LoginPageVariant::Alert) {
        body += kAlertScript;
    }
    if (variant != LoginPageVariant::OneForm && variant != LoginPageVariant::FormFirst) {
        body += SearchForm();
    }
    if (variant == LoginPageVariant::FormThird) {
        body += LanguageForm();
    }
    body += "<main>\n<h1>ログイン</h1>\n";
    if (content.failed) {
        body += "<p id=\"login_error\">ログインに失敗しました</p>\n";
    }
    switch (variant) {
        case LoginPageVariant::ScriptForm:
        case LoginPageVariant::ScriptFormLate:
            body += "<form id=\"login\">\n" + LoginFields(variant, content.email, true) +
                    "<p><button type=\"submit\">ログイン</button></p>\n</form>\n" +
                    FetchLoginScript(content.code,
                                     "document.getElementById('login')"
                                     ".addEventListener('submit', sendLogin);",
                                     variant == LoginPageVariant::ScriptFormLate);
            break;
        case LoginPageVariant::NoForm:
            body += "<div class=\"login\">\n" + LoginFields(variant, content.email, true) +
                    "<p><button type=\"button\" id=\"login_button\">ログイン</button></p>\n"
                    "</div>\n" +
                    FetchLoginScript(content.code,
                                     "document.getElementById('login_button')"
                                     ".addEventListener('click', sendLogin);");
            break;
        case LoginPageVariant::Frame:
        case LoginPageVariant::ForeignFrame:
            body += "<iframe id=\"login_frame\" title=\"ログイン\" src=\"" +
                    HtmlEscaped(variant == LoginPageVariant::ForeignFrame ? content.foreignOrigin
                                                                          : std::string()) +
                    "/login/frame?code=" + CodeQuery(content.code) + "\"></iframe>\n";
            break;
        case LoginPageVariant::SessionForm:
            body += SessionForm(content);
            break;
        case LoginPageVariant::LateForm:
            body += "<template id=\"later-form\">\n" + LoginForm(content) + "</template>\n" +
                    LaterScript("later-form", kLateFormMilliseconds);
            break;
        default:
            body += LoginForm(content);
    }
    body += "</main>\n";
    if (variant == LoginPageVariant::FormFirst) {
        body += SearchForm();
    }
    return Page("ログイン", body);
}

std::string LoginFrameHtml(const std::string& code) {
    return Page("ログイン", LoginForm({code, LoginPageVariant::Normal, false, {}, {}, {}}, "_top"));
}

std::string TopPageHtml(const std::vector<std::string>& titlesNewestFirst, TopPageVariant variant,
                        int listDelayMilliseconds, const std::vector<int>& numbers,
                        const std::string& articlesPath) {
    const TopPageFixture fixture = FixtureOf(variant);
    const bool lateList = variant == TopPageVariant::LateList;
    std::string body = MemberHeader();
    body += "<main>\n<h1>";
    body += kTopHeading;
    body += "</h1>\n";
    body += fixture.beforeList;
    if (lateList) {
        body += "<template id=\"later-list\">";
    }
    body += "<ul id=\"articles\">";
    for (std::size_t i = 0; i < titlesNewestFirst.size(); ++i) {
        const std::string title = HtmlEscaped(titlesNewestFirst[i]);
        if (i < numbers.size()) {
            body += "<li><a href=\"" + HtmlEscaped(articlesPath) + "/" +
                    std::to_string(numbers[i]) + "\">" + title + "</a></li>";
        } else {
            body += "<li>" + title + "</li>";
        }
    }
    body += "</ul>\n";
    if (lateList) {
        body += "</template>\n" + LaterScript("later-list", listDelayMilliseconds);
    }
    body += fixture.afterList;
    body += "</main>\n";
    return Page("トップ", body, fixture.head);
}

std::size_t TopPageFixedTextBytes() {
    // The logout link and the heading, each on a line of its own.
    return std::string(kLogout).size() + 1 + std::string(kTopHeading).size() + 1;
}

std::string ArticlePageHtml(const std::string& title) {
    return Page(HtmlEscaped(title), MemberHeader() + "<main>\n<article>\n<h1 id=\"article\">" +
                                        HtmlEscaped(title) + "</h1>\n<p>" + kArticleBody +
                                        "</p>\n</article>\n</main>\n");
}

std::string NoticesPageHtml() {
    return Page(kNoticesHeading, MemberHeader() + "<main>\n<h1>" + kNoticesHeading + "</h1>\n<p>" +
                                     kNotice + "</p>\n</main>\n");
}

std::string SearchPageHtml(const std::string& query) {
    std::string body = SearchForm();
    body += "<main>\n<h1>検索結果</h1>\n<p>「" + HtmlEscaped(query) +
            "」に一致する記事は見つかりませんでした。</p>\n</main>\n";
    return Page("検索", body);
}

std::string ErrorPageHtml(int status) {
    const std::string heading = std::to_string(status) + " " + ReasonPhrase(status);
    return Page(heading,
                "<h1>" + HtmlEscaped(heading) + "</h1>\n<p>ただいまページを表示できません。</p>\n");
}
