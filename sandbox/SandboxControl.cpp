// Faults on request and the /_sandbox/ control addresses.

#include "SandboxPrivate.h"

namespace sandbox {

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
    case FaultMode::Busy:
        res.status = 503;
        res.set_content("Service Unavailable\n", "text/plain");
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
        else if (mode == "busy")
            m = FaultMode::Busy;
        else if (!mode.empty() && mode != "unavailable") {
            res.status = 400;
            res.set_content("mode is one of unavailable, html, drop, busy\n", "text/plain");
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
        res.set_content("ok\n", "text/plain");
    });
    s.Get("/_sandbox/state", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex);
        res.set_content(Dump(state, 2), "application/json");
    });
}

} // namespace sandbox
