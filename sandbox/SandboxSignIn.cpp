// Sign-in pages and the update answer.

#include "SandboxPrivate.h"

#include <QByteArray>
#include <QString>

namespace sandbox {

// Registers the sign-in handlers and the update answer on the server. Every handler that reads
// state takes mutex first, because the server runs its handlers on worker threads.
void FacebookSandbox::Impl::RoutesSignIn() {
    auto &s = server;
    // Sign-in: pick an account or type its e-mail; the end is a redirect to the success
    // address with the token in the fragment, as Facebook's desktop flow does.
    s.Get("/dialog/oauth", [this](const httplib::Request &req, httplib::Response &res) {
        Record(req, std::string());
        // The client's "state" goes along to the end of the sign-in, as Facebook's does.
        const std::string given = req.get_param_value("state");
        // The ampersand is written as "&amp;" because the parameter goes inside an href attribute;
        // the browser turns it back into "&" when it follows the link. An empty state adds
        // nothing, so the link then carries only the e-mail.
        const std::string stateParam = given.empty() ? "" : "&amp;state=" + UrlEncode(given);
        std::lock_guard lock(mutex);
        std::string html = "<p>Choose the account to sign in with:</p>";
        // This writes one link per account, in the record's order, each showing the picture that
        // this service serves for the account's id.
        for (const json &a : state["accounts"]) {
            const std::string email = a["email"];
            html += "<a class=\"acct\" href=\"/login/pick?email=" + UrlEncode(email) + stateParam +
                    "\"><img src=\"/graph/" + a["id"].get<std::string>() +
                    "/picture\" width=\"32\" height=\"32\"> " +
                    HtmlEscape(a["name"].get<std::string>()) + " &lt;" + HtmlEscape(email) +
                    "&gt;</a>";
        }
        // The typed-address form sends the same "email" and "state" parameters as the links, so
        // both paths end at /login/pick. Here state is HTML-escaped into a hidden field instead of
        // URL-encoded.
        html += "<form action=\"/login/pick\" method=\"get\"><p>or e-mail: <input name=\"email\" "
                "type=\"text\" id=\"email\"> <input type=\"submit\" value=\"Log In\" "
                "id=\"login\"><input type=\"hidden\" name=\"state\" value=\"" +
                HtmlEscape(given) + "\"></p></form><p><a href=\"/login/cancel?" +
                (given.empty() ? "" : "state=" + UrlEncode(given)) + "\">Cancel</a></p>";
        res.set_content(Page("Log in to Facebook (sandbox)", html), kHtmlType);
    });
    s.Get("/login/pick", [this](const httplib::Request &req, httplib::Response &res) {
        Record(req, std::string());
        // Both the typed address and each account's address are lowered before comparing, so a
        // match ignores case. An empty or unknown address falls through to the error page.
        const std::string email = Lower(req.get_param_value("email"));
        const std::string given = req.get_param_value("state");
        std::lock_guard lock(mutex);
        for (const json &a : state["accounts"]) {
            if (Lower(a["email"].get<std::string>()) == email) {
                // The token and expires_in=0 come after "#", so they travel in the fragment. For
                // example, with state "abc" the address ends in
                // "#access_token=<token>&expires_in=0&state=abc".
                res.set_redirect(Base() + "connect/login_success.html#access_token=" +
                                 a["token"].get<std::string>() + "&expires_in=0" +
                                 (given.empty() ? "" : "&state=" + UrlEncode(given)));
                return;
            }
        }
        res.set_content(Page("Log in to Facebook (sandbox)",
                             "<p>No account is known for " + HtmlEscape(email) +
                                 ".</p><p><a href=\"/dialog/oauth\">Try again</a></p>"),
                        kHtmlType);
    });
    s.Get("/login/cancel", [this](const httplib::Request &req, httplib::Response &res) {
        Record(req, std::string());
        const std::string given = req.get_param_value("state");
        // The cancel answer puts the error in the query string and ends with an empty "#_=_"
        // fragment. It reads nothing from state, so it takes no lock.
        res.set_redirect(Base() +
                         "connect/login_success.html?error=access_denied&error_code=200"
                         "&error_description=Permissions+error&error_reason=user_denied" +
                         (given.empty() ? "" : "&state=" + UrlEncode(given)) + "#_=_");
    });
    // The success page is only a landing address. Its handler records nothing and ignores the
    // parameters, which the client reads from the address it was sent to.
    s.Get("/connect/login_success.html", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(Page("Success", "<p>You are signed in.</p>"), kHtmlType);
    });

    // The update check's answer: name=value lines.
    s.Get("/update", [this](const httplib::Request &req, httplib::Response &res) {
        Record(req, std::string());
        std::lock_guard lock(mutex);
        // For example, with updateResult 0 and no info, page or extra, the body is
        // "magicword=<word>\r\nResult=0\r\n". updateExtra is appended as it is, so it must bring
        // its own line ends.
        std::string text =
            "magicword=" + MagicWord() + "\r\nResult=" + std::to_string(updateResult) + "\r\n";
        if (!updateInfo.empty())
            text += "info=" + updateInfo + "\r\n";
        if (!updatePage.empty())
            text += "page=" + updatePage + "\r\n";
        text += updateExtra;
        // The program reads this answer in its 8-bit code page, as the header says.
        const QByteArray latin1 = QString::fromUtf8(text.data(), qsizetype(text.size())).toLatin1();
        res.set_content(latin1.toStdString(), "text/plain; charset=ISO-8859-1");
    });
}

} // namespace sandbox
