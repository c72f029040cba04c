#include "SiteHandlers.h"

#include "Pages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const char* const kHtml = "text/html; charset=utf-8";

// httplib keeps a worker for each connection while it is kept alive (5 s idle) and for each
// answer held back; its default pool, 8 on a small machine, is filled by one browser's six
// connections and two held answers, and the site then stops answering at all.
constexpr std::size_t kSiteWorkers = 64;

std::string SessionIdOf(const httplib::Request& req) {
    const std::string prefix = std::string(kSessionCookie) + "=";
    const auto count = req.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < count; ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        std::size_t at = 0;
        while (at < header.size()) {
            std::size_t end = header.find(';', at);
            if (end == std::string::npos) {
                end = header.size();
            }
            std::string pair = header.substr(at, end - at);
            pair.erase(0, pair.find_first_not_of(' '));
            if (pair.starts_with(prefix)) {
                return pair.substr(prefix.size());
            }
            at = end + 1;
        }
    }
    return {};
}

// The form fields of a POST body only: credentials in the query string do not count.
httplib::Params FormFields(const httplib::Request& req) {
    httplib::Params fields;
    if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        httplib::detail::parse_query_text(req.body, fields);
    }
    return fields;
}

std::string FieldOf(const httplib::Params& fields, const std::string& name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

// A form token as frameworks put one in their forms; only its presence is checked.
std::string FormToken() {
    static std::atomic<unsigned long> issued{0};
    return "token-" + std::to_string(++issued);
}

bool HasRightCode(const httplib::Request& req, const std::string& code) {
    return req.has_param("code") && req.get_param_value("code") == code;
}

void NotFound(httplib::Response& res) {
    res.status = 404;
    res.set_content(ErrorPageHtml(404), kHtml);
}

// The slow-line top page: 16 pieces, 3 s apart, 45 s in all.
constexpr std::size_t kSlowLinePieces = 16;
constexpr std::chrono::seconds kSlowLinePause{3};

}  // namespace

void InstallSiteHandlers(httplib::Server& server, SiteState& state, const std::string& code,
                         const std::string& membersPath) {
    const std::string loginPath = "/login?code=" + httplib::detail::encode_query_param(code);
    const std::string membersPage = membersPath.empty() ? std::string("/") : membersPath;
    const std::string cookieScope = membersPath.empty()
                                        ? std::string("; Path=/; HttpOnly; SameSite=Lax")
                                        : "; Path=" + membersPath + "; HttpOnly; SameSite=Strict";
    // The session cookie of a login, however the login page sent its fields.
    const auto giveSession = [cookieScope](httplib::Response& res, const std::string& session) {
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session + cookieScope);
    };

    server.new_task_queue = [] { return new httplib::ThreadPool(kSiteWorkers); };

    server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
        for (const auto& [name, value] : req.params) {
            if (name.find("password") != std::string::npos) {
                state.CountPasswordInAddress();
                break;
            }
        }
        state.WaitForDelay(req.path);
        if (const auto status = state.FaultStatus()) {
            res.status = *status;
            if (const int seconds = state.FaultRetryAfter(); seconds > 0) {
                res.set_header("Retry-After", std::to_string(seconds));
            }
            res.set_content(ErrorPageHtml(*status), kHtml);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            res.set_content(ErrorPageHtml(res.status), kHtml);
        }
    });

    server.Get("/login", [&state, code](const httplib::Request& req, httplib::Response& res) {
        if (!HasRightCode(req, code)) {
            NotFound(res);
            return;
        }
        if (const std::string elsewhere = state.RedirectFor("login"); !elsewhere.empty()) {
            res.set_redirect(elsewhere);
            return;
        }
        if (state.HasSession(SessionIdOf(req))) {
            res.set_redirect("/");
            return;
        }
        state.CountLoginPageView();
        // The same site under another origin: the other name of the loopback address.
        const std::string foreign = "http://localhost:" + std::to_string(req.local_port);
        res.set_content(LoginPageHtml({code, state.LoginPage(), false, {}, foreign, FormToken()}),
                        kHtml);
    });

    // The answer to a login form's fields as both forms' addresses give it: a session cookie and
    // the members' page, or that login page again with the failure.
    const auto answerLogin = [&state, code, membersPage, giveSession](
                                 httplib::Response& res, LoginPageVariant variant,
                                 const std::string& email, const std::string& password,
                                 const std::string& token) {
        if (const auto session = state.Login(email, password)) {
            giveSession(res, *session);
            res.set_redirect(membersPage);
            return;
        }
        res.set_content(LoginPageHtml({code, variant, true, email, {}, token}), kHtml);
    };

    // Where the session form posts: a framework's own address, which serves no page (GET gives
    // 404). Its answer may be set for the next few posts: an error status, or a lapsed token,
    // which brings the login form again with a new token and without a word of why.
    server.Post("/session", [&state, code, answerLogin](const httplib::Request& req,
                                                        httplib::Response& res) {
        if (!HasRightCode(req, code)) {
            NotFound(res);
            return;
        }
        const auto fields = FormFields(req);
        const std::string email = FieldOf(fields, "user[email]");
        const auto answer = state.TakeSubmitAnswer();
        if (answer && *answer > 0) {
            state.CountSubmission();
            res.status = *answer;
            res.set_content(ErrorPageHtml(*answer), kHtml);
            return;
        }
        if (answer || FieldOf(fields, "authenticity_token").empty()) {
            state.CountSubmission();
            res.set_content(
                LoginPageHtml({code, LoginPageVariant::SessionForm, false, email, {}, FormToken()}),
                kHtml);
            return;
        }
        answerLogin(res, LoginPageVariant::SessionForm, email, FieldOf(fields, "user[password]"),
                    FormToken());
    });

    server.Get("/login/frame", [code](const httplib::Request& req, httplib::Response& res) {
        if (!HasRightCode(req, code)) {
            NotFound(res);
            return;
        }
        res.set_content(LoginFrameHtml(code), kHtml);
    });

    // Where the script-built login pages post the fields by fetch: a session cookie and 200, or
    // 401; the page's script goes on from there.
    server.Post("/api/session",
                [&state, code, giveSession](const httplib::Request& req, httplib::Response& res) {
                    if (!HasRightCode(req, code)) {
                        NotFound(res);
                        return;
                    }
                    const auto fields = FormFields(req);
                    if (const auto session = state.Login(FieldOf(fields, "user[email]"),
                                                         FieldOf(fields, "user[password]"))) {
                        giveSession(res, *session);
                        res.set_content("{\"ok\":true}", "application/json");
                        return;
                    }
                    res.status = 401;
                    res.set_content("{\"ok\":false}", "application/json");
                });

    server.Post("/login",
                [&state, code, answerLogin](const httplib::Request& req, httplib::Response& res) {
                    if (!HasRightCode(req, code)) {
                        NotFound(res);
                        return;
                    }
                    const auto fields = FormFields(req);
                    answerLogin(res, state.LoginPage(), FieldOf(fields, "email"),
                                FieldOf(fields, "password"), {});
                });

    const std::string articlesPath = membersPath + "/articles";
    const auto topPage = [&state, loginPath, articlesPath](const httplib::Request& req,
                                                           httplib::Response& res) {
        if (const std::string elsewhere = state.RedirectFor("top"); !elsewhere.empty()) {
            res.set_redirect(elsewhere);
            return;
        }
        if (!state.HasSession(SessionIdOf(req))) {
            res.set_redirect(loginPath);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        const TopPageView view = state.TopPage();
        std::string html =
            TopPageHtml(view.titlesNewestFirst, view.variant, view.listDelayMilliseconds,
                        view.numbersNewestFirst, articlesPath);
        const bool slow = view.variant == TopPageVariant::SlowLine;
        if (!slow && view.variant != TopPageVariant::CutLine) {
            res.set_content(html, kHtml);
            return;
        }
        // A slow line on a busy day: the page comes in pieces, one every few seconds, for
        // longer than any fixed bound on a whole load would allow, but never silent for long.
        // A line cut off: the first half, then nothing, as a stalled request, until let go.
        const auto page = std::make_shared<std::string>(std::move(html));
        const std::size_t piece = slow ? page->size() / kSlowLinePieces + 1 : page->size() / 2;
        // With its length given, the pieces go out as they are, not gathered for compression.
        res.set_content_provider(
            page->size(), kHtml,
            [page, piece, slow, &state](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0 && slow)
                    std::this_thread::sleep_for(kSlowLinePause);
                if (offset > 0 && !slow) {
                    state.HoldStalled();
                    return false;
                }
                const std::size_t length = std::min(piece, page->size() - offset);
                sink.write(page->data() + offset, length);
                return true;
            });
    };
    const auto noticesPage = [&state, loginPath](const httplib::Request& req,
                                                 httplib::Response& res) {
        if (!state.HasSession(SessionIdOf(req))) {
            res.set_redirect(loginPath);
            return;
        }
        state.CountNoticeView();
        res.set_header("Cache-Control", "no-store");
        res.set_content(NoticesPageHtml(), kHtml);
    };
    const auto searchPage = [&state](const httplib::Request& req, httplib::Response& res) {
        if (state.HasSession(SessionIdOf(req))) {
            state.CountMemberSearch();
        }
        res.set_content(SearchPageHtml(req.get_param_value("q")), kHtml);
    };
    // An article's own page, where its title on the top page links.
    server.Get(articlesPath + R"(/(\d{1,9}))", [&state, loginPath](const httplib::Request& req,
                                                                   httplib::Response& res) {
        if (!state.HasSession(SessionIdOf(req))) {
            res.set_redirect(loginPath);
            return;
        }
        const std::optional<std::string> title = state.ArticleView(std::stoi(req.matches[1]));
        if (!title) {
            NotFound(res);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(ArticlePageHtml(*title), kHtml);
    });
    server.Get("/notices", noticesPage);
    server.Get("/search", searchPage);
    if (membersPath.empty()) {
        server.Get("/", topPage);
    } else {
        // The root holds no session: a visitor is sent on to the members' page, which asks for
        // the login when the cookie does not come with it.
        server.Get("/", [membersPath](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(membersPath);
        });
        server.Get(membersPath, topPage);
        server.Get(membersPath + "/notices", noticesPage);
        server.Get(membersPath + "/search", searchPage);
    }

    // A third party's counter, frame or ad as it is on a bad day: it takes the request and does
    // not answer, so the page that asked for it never ends loading. No page of the site, so
    // uncounted; once let go, it answers with nothing.
    server.Get(R"(/stalled/.*)", [&state](const httplib::Request&, httplib::Response& res) {
        state.HoldStalled();
        res.status = 204;
    });

    // Outside a members' path the cookie does not come here: the browser's cookie is cleared,
    // but the session stays valid at the service.
    server.Get("/account/logout", [&state, loginPath, cookieScope](const httplib::Request& req,
                                                                   httplib::Response& res) {
        state.Logout(SessionIdOf(req));
        res.set_header("Set-Cookie",
                       std::string(kSessionCookie) + "=" + cookieScope + "; Max-Age=0");
        res.set_redirect(loginPath);
    });
}
