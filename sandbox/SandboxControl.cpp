// Faults on request, the /_sandbox/ control addresses and the gate in front of them.

#include "SandboxPrivate.h"

#include <QRandomGenerator>

#include <regex>

namespace sandbox {

namespace {

// The addresses that steer the service or show what it received: its control and record
// addresses and the stored files. Judged on the path as routed (decoded), with letter case
// and repeated slashes not counting, so no spelling slips past the gate.
bool Guarded(const std::string &path) {
    std::string p;
    for (const char c : Lower(path))
        if (!(c == '/' && !p.empty() && p.back() == '/'))
            p += c;
    return p == "/_sandbox" || p.rfind("/_sandbox/", 0) == 0 || p == "/files" ||
           p.rfind("/files/", 0) == 0;
}

bool SameText(const std::string &a, const std::string &b) {
    // Time independent of where the texts differ.
    unsigned diff = unsigned(a.size() ^ b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        diff |= unsigned(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

// A page fetched with the secret in its address hands the secret on to the service's own
// addresses it links to, so its pictures and links work in a browser; a page fetched
// without it shows nothing that needs it.
std::string PassSecretOn(const std::string &html, const std::string &secret) {
    static const std::regex link(R"re(((?:href|src)=")(/[^"]*)")re");
    std::string out;
    auto at = html.cbegin();
    for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it) {
        const std::smatch &m = *it;
        out.append(at, m[0].first);
        const std::string target = m[2].str();
        const size_t hash = target.find('#');
        const std::string path = target.substr(0, hash);
        out += m[1].str() + path + (path.find('?') == std::string::npos ? "?" : "&amp;") +
               "secret=" + secret + (hash == std::string::npos ? "" : target.substr(hash)) + "\"";
        at = m[0].second;
    }
    out.append(at, html.cend());
    return out;
}

} // namespace

bool FacebookSandbox::Impl::MakeSecret() {
    static const char digits[] = "0123456789abcdef";
    std::string made;
    for (int i = 0; i < 32; ++i) {
        const quint32 r = QRandomGenerator::system()->generate();
        made += digits[r & 15];
        made += digits[(r >> 4) & 15];
    }
    // Readable by the owner alone from the moment it exists.
    if (!WriteFileAtomic(SecretPath(), made + "\n",
                         fs::perms::owner_read | fs::perms::owner_write)) {
        error = "cannot write " + SecretPath().string();
        return false;
    }
    std::lock_guard lock(mutex);
    secret = made;
    return true;
}

bool FacebookSandbox::Impl::CarriesSecret(const httplib::Request &req) const {
    std::string given = req.get_header_value(FacebookSandbox::SecretHeader());
    if (given.empty())
        given = req.get_param_value("secret");
    std::lock_guard lock(mutex);
    return !secret.empty() && SameText(given, secret);
}

void FacebookSandbox::Impl::GuardRoutes() {
    // One gate for every route, those added later included.
    server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (req.has_param("secret") && CarriesSecret(req)) {
            // The page is rewritten after its handler (PassSecretOn): it must go out as
            // text, so compression is not offered for it. The request object is the
            // server's own, handed over as const only.
            const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
        }
        if (!Guarded(req.path) || CarriesSecret(req))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content("This address needs the sandbox's secret (the file \"secret\" in its "
                        "data folder), in the header " +
                            std::string(FacebookSandbox::SecretHeader()) +
                            " or the parameter secret.\n",
                        "text/plain; charset=UTF-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_post_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (!req.has_param("secret") || !CarriesSecret(req) ||
            res.get_header_value("Content-Type").rfind("text/html", 0) != 0)
            return;
        std::string s;
        {
            std::lock_guard lock(mutex);
            s = secret;
        }
        res.body = PassSecretOn(res.body, s);
        // The length was counted before this handler ran.
        if (res.has_header("Content-Length")) {
            res.headers.erase("Content-Length");
            res.set_header("Content-Length", std::to_string(res.body.size()));
        }
    });
}

std::optional<FaultMode> FacebookSandbox::Impl::TakeFault(const std::string &method) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->method == method || it->method == "*") {
            const FaultMode mode = it->mode;
            if (--it->remaining <= 0)
                faults.erase(it);
            return mode;
        }
    }
    return std::nullopt;
}

void FacebookSandbox::Impl::ApplyDelay(const std::string &method) {
    int ms = 0;
    {
        std::lock_guard lock(mutex);
        for (auto it = delays.begin(); it != delays.end(); ++it) {
            if (it->method == method || it->method == "*") {
                ms = it->ms;
                if (--it->remaining <= 0)
                    delays.erase(it);
                break;
            }
        }
    }
    const unsigned start = released;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (ms > 0 && released == start && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool FacebookSandbox::Impl::ApplyFault(const std::string &method, httplib::Response &res,
                                       bool graph) {
    ApplyDelay(method);
    const std::optional<FaultMode> fault = TakeFault(method);
    if (!fault)
        return false;
    switch (*fault) {
    case FaultMode::Unavailable:
        if (graph) {
            res.status = 400;
            res.set_content(
                GraphErrorJson(2, "Service temporarily unavailable", "FacebookApiException"),
                kJsonType);
        } else {
            res.set_content(ErrorJson(2, "Service temporarily unavailable"), kJsonType);
        }
        break;
    case FaultMode::HtmlPage:
        res.status = 500;
        res.set_content(Page("Error", "<p>Sorry, something went wrong. We're working on getting "
                                      "this fixed as soon as we can.</p>"),
                        kHtmlType);
        break;
    case FaultMode::Drop:
        // Headers go out, then the connection closes before any byte of the body.
        res.set_content_provider(64, "text/javascript",
                                 [](size_t, size_t, httplib::DataSink &) { return false; });
        break;
    }
    return true;
}

void FacebookSandbox::Impl::RoutesControl() {
    auto &s = server;
    // Control endpoint for tests and demonstrations.
    s.Get("/_sandbox/fail", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string mode = req.get_param_value("mode");
        FaultMode m = FaultMode::Unavailable;
        if (mode == "html")
            m = FaultMode::HtmlPage;
        else if (mode == "drop")
            m = FaultMode::Drop;
        else if (!mode.empty() && mode != "unavailable") {
            res.status = 400;
            res.set_content("mode is one of unavailable, html, drop\n", "text/plain");
            return;
        }
        const std::string method = req.get_param_value("method");
        const int count =
            req.has_param("count") ? std::atoi(req.get_param_value("count").c_str()) : 1;
        if (method.empty() || count <= 0) {
            res.status = 400;
            res.set_content("method and a positive count are needed\n", "text/plain");
            return;
        }
        std::lock_guard lock(mutex);
        faults.push_back({method, count, m});
        res.set_content("ok\n", "text/plain");
    });
    s.Get("/_sandbox/delay", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string method = req.get_param_value("method");
        const int ms = std::atoi(req.get_param_value("ms").c_str());
        const int count =
            req.has_param("count") ? std::atoi(req.get_param_value("count").c_str()) : 1;
        if (method.empty() || ms <= 0 || count <= 0) {
            res.status = 400;
            res.set_content("method, a positive ms and a positive count are needed\n",
                            "text/plain");
            return;
        }
        std::lock_guard lock(mutex);
        delays.push_back({method, count, ms});
        res.set_content("ok\n", "text/plain");
    });
    s.Get("/_sandbox/throttle", [this](const httplib::Request &req, httplib::Response &res) {
        throttle = std::atoll(req.get_param_value("bps").c_str());
        res.set_content("ok\n", "text/plain");
    });
    s.Get("/_sandbox/update", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        updateResult = std::atoi(req.get_param_value("result").c_str());
        updateInfo = req.get_param_value("info");
        updatePage = req.get_param_value("page");
        // "extra": further answer lines, separated by line feeds.
        updateExtra.clear();
        std::string lines = req.get_param_value("extra");
        for (size_t at = 0; at < lines.size();) {
            const size_t end = std::min(lines.find('\n', at), lines.size());
            if (end > at)
                updateExtra += lines.substr(at, end - at) + "\r\n";
            at = end + 1;
        }
        res.set_content("ok\n", "text/plain");
    });
    s.Get("/_sandbox/reset", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex);
        faults.clear();
        delays.clear();
        ++released;
        throttle = 0;
        updateResult = 0;
        updateInfo.clear();
        updatePage.clear();
        updateExtra.clear();
        graph = GraphControls();
        res.set_content("ok\n", "text/plain");
    });
    s.Get("/_sandbox/state", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex);
        res.set_content(Dump(state, 2), "application/json");
    });
}

} // namespace sandbox
