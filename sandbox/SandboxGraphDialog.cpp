// The Graph sign-in dialog: pick a person, grant every scope, decline publish_video, or
// refuse; the end is a redirect carrying what Facebook's dialog carries.

#include "SandboxPrivate.h"

#include <chrono>

namespace sandbox {

namespace {

// Serves the sandbox's versioned OAuth dialog and its confirm step. The first route lists every
// Graph person with two links: grant all requested scopes, or grant all but publish_video. A
// Cancel link follows, and every link carries the dialog's own parameters on to the confirm route.
// The confirm route turns the choice into an error redirect or a new saved user token, and
// redirects only to loopback addresses, falling back to the sandbox's login_success page
// otherwise. Scopes splits on commas or spaces, dropping empty items and repeats, so "a, b,a"
// gives a and b.
std::vector<std::string> Scopes(const std::string &text) {
    std::vector<std::string> out;
    std::string item;
    for (char c : text + ",") {
        if (c == ',' || c == ' ') {
            if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end())
                out.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return out;
}

std::string Joined(const std::vector<std::string> &list) {
    // Joins with commas and no blanks, the form the redirect's granted_scopes and denied_scopes
    // carry; an empty list gives an empty string.
    std::string out;
    for (const std::string &s : list)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

// The scopes for the page: with blanks, so a narrow window can break the line.
std::string Shown(const std::vector<std::string> &list) {
    std::string out;
    for (const std::string &s : list)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Only a loopback address is followed: the sandbox never sends anyone elsewhere.
bool Loopback(const std::string &url) {
    // Matches the start of the lowercased URL, and each prefix ends in ':' or '/', so a host such
    // as localhost.example is not taken for loopback.
    for (const char *prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                               "http://localhost/", "http://[::1]:", "http://[::1]/"}) {
        if (Lower(url).rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

} // namespace

void FacebookSandbox::Impl::RoutesGraphDialog() {
    auto &s = server;
    s.Get(R"(/(v\d+\.\d+)/dialog/oauth)", [this](const httplib::Request &req,
                                                 httplib::Response &res) {
        Record(req, std::string());
        // The API version is reused so the confirm links stay under the same version path.
        const std::string version = req.matches[1];
        // Without a client_id the dialog shows an error page and lists no one.
        if (req.get_param_value("client_id").empty()) {
            res.set_content(Page("Error", "<p>Invalid App ID: The provided app ID does not look "
                                          "like a valid app ID.</p>"),
                            kHtmlType);
            return;
        }
        // The choices repeat the dialog's own parameters.
        std::string carried;
        // Each value is URL-encoded and prefixed with '&', so it can follow either email=... or
        // choice=refuse after the '?' in confirm.
        for (const char *k : {"client_id", "redirect_uri", "response_type", "scope", "state"})
            carried += std::string("&") + k + "=" + UrlEncode(req.get_param_value(k));
        const std::string confirm = "/" + version + "/dialog/oauth/confirm?";
        const std::vector<std::string> scopes = Scopes(req.get_param_value("scope"));
        // An empty or blank scope parameter is shown as public_profile, while the links still
        // carry the scope exactly as given.
        std::string html = "<p>The application asks for: " +
                           HtmlEscape(Joined(scopes).empty() ? "public_profile" : Shown(scopes)) +
                           ".</p><p>Continue as:</p>";
        std::lock_guard lock(mutex);
        for (const json &p : GraphPeople()) {
            const std::string email = p["email"];
            const std::string base = confirm + "email=" + UrlEncode(email) + carried;
            html += "<div class=\"person\" data-email=\"" + HtmlEscape(email) +
                    "\"><a class=\"acct grant\" href=\"" + HtmlEscape(base + "&choice=grant") +
                    "\"><img src=\"/pictures/" + p["id"].get<std::string>() +
                    ".jpg?s=32\" width=\"32\" height=\"32\"> " +
                    HtmlEscape(p["name"].get<std::string>()) + " &lt;" + HtmlEscape(email) +
                    "&gt;: allow everything</a> <a class=\"decline-video\" href=\"" +
                    HtmlEscape(base + "&choice=no_video") +
                    "\">allow everything but publish_video</a></div>";
        }
        // Cancel carries no email, so the confirm route refuses before looking anyone up.
        html += "<p><a id=\"refuse\" href=\"" + HtmlEscape(confirm + "choice=refuse" + carried) +
                "\">Cancel</a></p>";
        res.set_content(Page("Log in with Facebook (sandbox)", html), kHtmlType);
    });
    s.Get(R"(/(v\d+\.\d+)/dialog/oauth/confirm)", [this](const httplib::Request &req,
                                                         httplib::Response &res) {
        Record(req, std::string());
        std::string target = req.get_param_value("redirect_uri");
        // Any fragment is dropped, because the reply adds its own after '#'.
        target = target.substr(0, target.find('#'));
        if (!Loopback(target))
            target = Base() + "connect/login_success.html";
        const std::string state = req.get_param_value("state");
        const std::string choice = req.get_param_value("choice");
        // Refusal touches no state, so it returns before taking the lock. The error goes in the
        // query string, appended with '&' when the target already has a query.
        if (choice == "refuse") {
            res.set_redirect(target + (target.find('?') == std::string::npos ? "?" : "&") +
                             "error=access_denied&error_code=200&error_description=Permissions+"
                             "error.&error_reason=user_denied&state=" +
                             UrlEncode(state) + "#_=_");
            return;
        }
        std::lock_guard lock(mutex);
        const json person = GraphPersonByEmail(req.get_param_value("email"));
        if (person.is_null()) {
            res.set_content(Page("Error", "<p>No such person.</p>"), kHtmlType);
            return;
        }
        std::vector<std::string> granted, declined;
        // With no_video, publish_video moves from granted to declined; any other choice grants
        // every requested scope.
        for (const std::string &scope : Scopes(req.get_param_value("scope"))) {
            if (choice == "no_video" && scope == "publish_video")
                declined.push_back(scope);
            else
                granted.push_back(scope);
        }
        // no_video always records publish_video as declined, even when the app did not ask for it.
        if (choice == "no_video" && declined.empty())
            declined.push_back("publish_video");
        const std::string token = IssueToken(person["id"], granted, declined);
        // If saving fails, the reply is a bare 500 with no redirect.
        if (!Save()) {
            res.status = 500;
            return;
        }
        const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        // Token details go in the fragment; data_access_expiration_time is now plus 90 days, which
        // is 7776000 seconds.
        res.set_redirect(target + "#access_token=" + UrlEncode(token) +
                         "&expires_in=5183999&data_access_expiration_time=" +
                         std::to_string(now + 90LL * 24 * 3600) +
                         "&granted_scopes=" + UrlEncode(Joined(granted)) + "&denied_scopes=" +
                         UrlEncode(Joined(declined)) + "&state=" + UrlEncode(state));
    });
}

} // namespace sandbox
