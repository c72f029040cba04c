#include "CommandLine.h"

#include <charconv>
#include <string_view>

namespace {

std::optional<int> ParseNumber(std::string_view text, int min, int max) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

CommandLineResult Failure(const std::string& message) {
    return {std::nullopt, message + "\n" + UsageText(), 2};
}

}  // namespace

std::string UsageText() {
    return "usage: tavlo-sample-service [--port N] [--control-port N] [--code CODE]\n"
           "                            [--email E] [--password P] [--articles N]\n"
           "                            [--demo-new-article-after SECONDS]\n"
           "                            [--members-path /PATH]\n";
}

CommandLineResult ParseCommandLine(int argc, char** argv) {
    ServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--help" || name == "-h") {
            return {std::nullopt, UsageText(), 0};
        }
        if (i + 1 >= argc) {
            return Failure("missing value after " + std::string(name));
        }
        const std::string_view value = argv[++i];
        auto number = [&](int min, int max, int& into) {
            const auto parsed = ParseNumber(value, min, max);
            if (parsed) {
                into = *parsed;
            }
            return parsed.has_value();
        };
        bool ok = true;
        if (name == "--port") {
            ok = number(0, 65535, options.sitePort);
        } else if (name == "--control-port") {
            ok = number(0, 65535, options.controlPort);
        } else if (name == "--code") {
            options.code = value;
        } else if (name == "--email") {
            options.email = value;
        } else if (name == "--password") {
            options.password = value;
        } else if (name == "--articles") {
            ok = number(0, 100000, options.articles);
        } else if (name == "--demo-new-article-after") {
            int seconds = 0;
            ok = number(0, 86400, seconds);
            options.demoNewArticleAfterSeconds = seconds;
        } else if (name == "--members-path") {
            // A path below the root, such as /members: the cookie's Path and a route of the site,
            // so nothing a cookie attribute or a route pattern would read otherwise.
            ok = value.size() > 1 && value.front() == '/' && value.back() != '/' &&
                 value.find_first_not_of("/-_abcdefghijklmnopqrstuvwxyz0123456789") ==
                     std::string_view::npos;
            options.membersPath = value;
        } else {
            return Failure("unknown option " + std::string(name));
        }
        if (!ok) {
            return Failure("bad value for " + std::string(name) + ": " + std::string(value));
        }
    }
    if (options.code.empty()) {
        return Failure("the organisation code must not be empty");
    }
    return {options, {}, 0};
}
