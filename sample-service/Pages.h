#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "SiteState.h"

// The site's HTML pages, UTF-8. Everything that comes from outside (titles, what a visitor
// typed) goes through HtmlEscaped before it reaches a page.

std::string HtmlEscaped(const std::string& text);

struct LoginPageContent {
    std::string code;  // the organisation code the form posts back to
    LoginPageVariant variant = LoginPageVariant::Normal;
    bool failed = false;  // the answer to a refused login
    std::string email;    // what the visitor typed last, shown again after a failure
    // Where the frame of the foreign-frame variant comes from: the same site under another
    // origin (another host name for the same address).
    std::string foreignOrigin;
    std::string token;  // the session form's token
};

// The login form alone, as a frame serves it: it sends the whole page on (target _top).
std::string LoginFrameHtml(const std::string& code);

std::string LoginPageHtml(const LoginPageContent& content);

// Every variant has the normal page's visible text; what it adds is seen by a browser only (the
// late list's, once its script has put the list in, listDelayMilliseconds after the load).
// Each title links to its article's page, `articlesPath` + "/" + its number; the link is the
// title alone, so the page's text is the same with or without it.
std::string TopPageHtml(const std::vector<std::string>& titlesNewestFirst,
                        TopPageVariant variant = TopPageVariant::Normal,
                        int listDelayMilliseconds = 0, const std::vector<int>& numbers = {},
                        const std::string& articlesPath = "/articles");

// An article's own page, for a logged-in member.
std::string ArticlePageHtml(const std::string& title);

// Bytes of visible text the top page has besides its titles, each title taking one more for its
// line break; lets a test ask for a page of about a given size.
std::size_t TopPageFixedTextBytes();

// The members' other page, where the site sends them once after a notice.
std::string NoticesPageHtml();

std::string SearchPageHtml(const std::string& query);

std::string ErrorPageHtml(int status);
