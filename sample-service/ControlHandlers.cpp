#include "ControlHandlers.h"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "Pages.h"

namespace {

const char* const kText = "text/plain; charset=utf-8";

void Ok(httplib::Response& res) {
    res.set_content("ok\n", kText);
}

void BadRequest(httplib::Response& res, const std::string& why) {
    res.status = 400;
    res.set_content(why + "\n", kText);
}

std::optional<long> NumberParam(const httplib::Request& req, const char* name, long min, long max) {
    if (!req.has_param(name)) {
        return std::nullopt;
    }
    const std::string text = req.get_param_value(name);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> OptionalParam(const httplib::Request& req, const char* name) {
    if (!req.has_param(name) || req.get_param_value(name).empty()) {
        return std::nullopt;
    }
    return req.get_param_value(name);
}

std::string StatsJson(const SiteStats& s) {
    auto field = [](const char* name, long value) {
        return std::string("\"") + name + "\":" + std::to_string(value);
    };
    return "{" + field("submissions", s.submissions) + "," + field("logins", s.logins) + "," +
           field("failedLogins", s.failedLogins) + "," + field("topViews", s.topViews) + "," +
           field("loginPageViews", s.loginPageViews) + "," + field("logouts", s.logouts) + "," +
           field("memberSearches", s.memberSearches) + "," + field("sessions", s.sessions) + "," +
           field("heldRequests", s.heldRequests) + "," + field("noticeViews", s.noticeViews) + "," +
           field("articleViews", s.articleViews) + "," +
           field("stalledRequests", s.stalledRequests) + "," +
           field("passwordsInAddresses", s.passwordsInAddresses) + "}\n";
}

}  // namespace

void InstallControlHandlers(httplib::Server& server, SiteState& state,
                            std::function<void(std::chrono::milliseconds)> refuseSite) {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;

    server.Post("/control/articles/add", [&state](Req req, Res res) {
        state.AddArticle(OptionalParam(req, "title"));
        Ok(res);
    });

    server.Post("/control/articles/remove", [&state](Req, Res res) {
        if (!state.RemoveNewestArticle()) {
            res.status = 409;
            res.set_content("no article to remove\n", kText);
            return;
        }
        Ok(res);
    });

    server.Post("/control/articles/set", [&state](Req req, Res res) {
        const auto count = NumberParam(req, "count", 0, 100000);
        if (!count) {
            return BadRequest(res, "count must be a number from 0 to 100000");
        }
        std::optional<std::size_t> titleBytes;
        if (req.has_param("bytes")) {
            const auto bytes = NumberParam(req, "bytes", 0, 100L * 1024 * 1024);
            if (!bytes) {
                return BadRequest(res, "bytes must be a number from 0 to 104857600");
            }
            if (*count > 0) {
                // Each title is a line of the page's text: its bytes and a line break.
                const long fixed = static_cast<long>(TopPageFixedTextBytes());
                const long perTitle = (*bytes - fixed) / *count - 1;
                titleBytes = static_cast<std::size_t>(std::max(perTitle, 0L));
            }
        }
        state.SetArticles(static_cast<int>(*count), titleBytes);
        Ok(res);
    });

    server.Post("/control/articles/edit", [&state](Req req, Res res) {
        if (!req.has_param("title")) {
            return BadRequest(res, "title is missing");
        }
        if (!state.EditNewestArticle(req.get_param_value("title"))) {
            res.status = 409;
            res.set_content("no article to edit\n", kText);
            return;
        }
        Ok(res);
    });

    server.Post("/control/status", [&state](Req req, Res res) {
        const auto code = NumberParam(req, "code", 0, 599);
        if (!code || (*code != 0 && *code < 200)) {
            return BadRequest(res, "code must be 0 or an HTTP status from 200 to 599");
        }
        std::optional<long> retryAfter = 0;
        if (req.has_param("retry-after")) {
            retryAfter = NumberParam(req, "retry-after", 0, 86400);
            if (!retryAfter) {
                return BadRequest(res, "retry-after must be a number of seconds from 0 to 86400");
            }
        }
        state.SetFaultStatus(static_cast<int>(*code), static_cast<int>(*retryAfter));
        Ok(res);
    });

    server.Post("/control/next-submits", [&state](Req req, Res res) {
        const std::string answer = req.get_param_value("answer");
        const auto count = NumberParam(req, "count", 0, 100);
        if (!count) {
            return BadRequest(res, "count must be a number from 0 to 100");
        }
        int status = 0;
        if (answer != "lapsed") {
            const auto code = NumberParam(req, "answer", 400, 599);
            if (!code) {
                return BadRequest(res, "answer must be lapsed or an HTTP status from 400 to 599");
            }
            status = static_cast<int>(*code);
        }
        state.SetNextSubmits(status, static_cast<int>(*count));
        Ok(res);
    });

    server.Post("/control/refuse", [refuseSite = std::move(refuseSite)](Req req, Res res) {
        const auto seconds = NumberParam(req, "seconds", 1, 3600);
        if (!seconds) {
            return BadRequest(res, "seconds must be a number from 1 to 3600");
        }
        refuseSite(std::chrono::seconds(*seconds));
        Ok(res);
    });

    server.Post("/control/delay", [&state](Req req, Res res) {
        const auto ms = NumberParam(req, "ms", 0, 600000);
        if (!ms) {
            return BadRequest(res, "ms must be a number from 0 to 600000");
        }
        const std::string path = req.get_param_value("path");
        if (!path.empty() && path.front() != '/') {
            return BadRequest(res, "path must start with /");
        }
        state.SetDelay(std::chrono::milliseconds(*ms), path);
        Ok(res);
    });

    server.Post("/control/redirect", [&state](Req req, Res res) {
        const std::string page = req.get_param_value("page");
        if (page != "login" && page != "top") {
            return BadRequest(res, "page must be login or top");
        }
        state.SetRedirect(page, req.get_param_value("to"));
        Ok(res);
    });

    server.Post("/control/expire-sessions", [&state](Req, Res res) {
        state.ExpireSessions();
        Ok(res);
    });

    server.Post("/control/login-page", [&state](Req req, Res res) {
        const auto variant = LoginPageVariantFromName(req.get_param_value("variant"));
        if (!variant) {
            return BadRequest(res, "variant must be " + LoginPageVariantNames());
        }
        state.SetLoginPage(*variant);
        Ok(res);
    });

    server.Post("/control/top-page", [&state](Req req, Res res) {
        const auto variant = TopPageVariantFromName(req.get_param_value("variant"));
        if (!variant) {
            return BadRequest(res, "variant must be " + TopPageVariantNames());
        }
        state.SetTopPage(*variant);
        Ok(res);
    });

    server.Post("/control/credentials", [&state](Req req, Res res) {
        httplib::Params fields;
        httplib::detail::parse_query_text(req.body, fields);
        const auto email = fields.find("email");
        if (email == fields.end() || email->second.empty()) {
            return BadRequest(res, "email is missing");
        }
        const auto password = fields.find("password");
        state.SetAccount({email->second, password == fields.end() ? "" : password->second});
        Ok(res);
    });

    server.Post("/control/clock", [&state](Req req, Res res) {
        const auto seconds = NumberParam(req, "advance", 1, 86400);
        if (!seconds) {
            return BadRequest(res, "advance must be a number of seconds from 1 to 86400");
        }
        state.AdvanceClock(std::chrono::seconds(*seconds));
        Ok(res);
    });

    server.Get("/control/stats", [&state](Req, Res res) {
        res.set_content(StatsJson(state.Stats()), "application/json");
    });

    server.Post("/control/reset-stats", [&state](Req, Res res) {
        state.ResetStats();
        Ok(res);
    });
}
