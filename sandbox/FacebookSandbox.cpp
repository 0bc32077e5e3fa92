// The public face of the stand-in service: start, stop, controls, inspection.

#include "SandboxPrivate.h"

#include <cstring>

namespace sandbox {

// Serves over https exactly when a certificate file is named; the key file is not checked here,
// and an unusable pair only shows up as is_valid() being false when Start runs.
FacebookSandbox::Impl::Impl(const TlsFiles &tls)
    : https(!tls.certFile.empty()),
      serverOwner(
          https ? std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())
                : std::make_unique<httplib::Server>()),
      server(*serverOwner) {}

void FacebookSandbox::Impl::Routes() {
    // The gate is installed first, as pre- and post-routing handlers, so it sees every request
    // whatever route later matches it.
    GuardRoutes();
    // The versioned Graph routes come first: the REST-era /graph/... route would take
    // /graph/v27.0/... as well.
    RoutesGraphDialog();
    RoutesGraph();
    RoutesGraphControl();
    RoutesApi();
    RoutesSignIn();
    RoutesPages();
    RoutesControl();
}

void FacebookSandbox::Impl::RoutesApi() {
    auto &s = server;
    // POST routes take a ContentReader so that the handler reads the body itself, through
    // ReadBody, where throttling paces it; GET routes pass nullptr and so get an empty Body.
    s.Post("/restserver.php",
           [this](const httplib::Request &req, httplib::Response &res,
                  const httplib::ContentReader &reader) { Rest(req, res, &reader, false); });
    s.Get("/restserver.php", [this](const httplib::Request &req, httplib::Response &res) {
        Rest(req, res, nullptr, false);
    });
    s.Post("/video/restserver.php",
           [this](const httplib::Request &req, httplib::Response &res,
                  const httplib::ContentReader &reader) { Rest(req, res, &reader, true); });
    // The pattern takes every path below /graph/, so Graph sorts out the version and the node
    // itself.
    s.Post(R"(/graph/.+)",
           [this](const httplib::Request &req, httplib::Response &res,
                  const httplib::ContentReader &reader) { Graph(req, res, &reader); });
    s.Get(R"(/graph/.+)", [this](const httplib::Request &req, httplib::Response &res) {
        Graph(req, res, nullptr);
    });
}

// ---------------------------------------------------------------------------------------

FacebookSandbox::FacebookSandbox(std::string aDataDir, TlsFiles aTls)
    : d(std::make_unique<Impl>(aTls)) {
    d->dataDir = std::move(aDataDir);
}

FacebookSandbox::~FacebookSandbox() {
    // Stopping here joins the listening thread before Impl, which that thread uses, is destroyed.
    Stop();
}

bool FacebookSandbox::Start(int aPort) {
    // A second Start while running neither reloads the data nor makes a new secret.
    if (Running())
        return true;
    d->error.clear();
    if (!d->server.is_valid()) {
        d->error = "the certificate or its key cannot be used";
        return false;
    }
    // MakeSecret puts its own reason into error before it returns false.
    if (!d->Load() || !d->MakeSecret())
        return false;
    // Routes are registered only after the data and the secret exist, so no handler can run
    // without them.
    d->Routes();
    d->server.set_socket_options([](socket_t sock) {
        httplib::default_socket_options(sock);
        // A modest receive buffer, so that a throttled upload holds the sender back at
        // once instead of vanishing into a large loopback buffer.
        int size = 64 * 1024;
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    });
    if (aPort == 0) {
        // bind_to_any_port returns the chosen port, or a value of 0 or below when binding fails.
        d->port = d->server.bind_to_any_port("127.0.0.1");
        if (d->port <= 0) {
            d->error = "cannot listen on 127.0.0.1";
            return false;
        }
    } else {
        if (!d->server.bind_to_port("127.0.0.1", aPort)) {
            d->error = "cannot listen on 127.0.0.1:" + std::to_string(aPort);
            return false;
        }
        d->port = aPort;
    }
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // Waiting until the server reports running makes Running() true as soon as Start returns true.
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void FacebookSandbox::Stop() {
    // Bumping released ends every ApplyDelay wait that began under the old value, so join does not
    // sit out long delays; without a thread the bump is all Stop does.
    ++d->released;
    if (d->thread.joinable()) {
        d->server.stop();
        d->thread.join();
    }
}

bool FacebookSandbox::Running() const {
    return d->server.is_running();
}

int FacebookSandbox::Port() const {
    return d->port;
}

std::string FacebookSandbox::ErrorText() const {
    return d->error;
}

std::string FacebookSandbox::Secret() const {
    return d->secret;
}

std::string FacebookSandbox::SecretFile() const {
    return d->SecretPath().string();
}

const char *FacebookSandbox::SecretHeader() {
    return "X-Sandbox-Secret";
}

std::string FacebookSandbox::BaseURL() const {
    return d->Base();
}

std::string FacebookSandbox::GraphURL() const {
    return BaseURL() + "graph/";
}

std::string FacebookSandbox::RestURL() const {
    return BaseURL() + "restserver.php";
}

std::string FacebookSandbox::VideoURL() const {
    return BaseURL() + "video/restserver.php";
}

std::string FacebookSandbox::LoginURL() const {
    // "%state%" is the program's: it puts a fresh value there for every sign-in.
    return BaseURL() + "dialog/oauth?client_id=20491&redirect_uri=" + BaseURL() +
           "connect/login_success.html&response_type=token&display=popup&state=%state%";
}

std::string FacebookSandbox::UpdateURL() const {
    return BaseURL() + "update";
}

std::string FacebookSandbox::MagicWord() {
    return "lumafinch-sandbox";
}

std::string FacebookSandbox::ProfileText() const {
    // The success pattern is anchored at this service's own scheme, host and port and at
    // the path, so neither another page on the machine nor the sign-in page (whose address
    // names the success page as its redirect_uri) counts as the end of a login; the token
    // is taken from the fragment only, where the service puts it.
    std::string base = BaseURL();
    std::string anchored;
    for (const char c : base) {
        if (std::strchr(".?*+()[]{}|^$\\", c))
            anchored += '\\';
        anchored += c;
    }
    // The token pattern skips everything up to the first '#', then takes the access_token value up
    // to the next '&' or '#'.
    return "FB.URL.Graph=" + GraphURL() + "\n" + "FB.URL.Rest=" + RestURL() + "\n" +
           "FB.URL.RestVideo=" + VideoURL() + "\n" + "FB.URL.GraphVideo=" + GraphVideoHostURL() +
           "graph/\n" + "FB.Login=" + LoginURL() + "\n" + "FB.Pattern.Login.Success=^" + anchored +
           "connect/login_success\\.html(?:[?#]|$)\n" +
           "FB.Pattern.Login.Token=^[^#]*#(?:[^#]*&)?access_token=([^&#]+)\n" +
           "URL.Update=" + UpdateURL() + "\n" + "App.MagicWord=" + MagicWord() + "\n" +
           // The accounts these settings come with are the REST interface's.
           "FB.API=rest\n";
}

void FacebookSandbox::FailNext(const std::string &aMethod, int aCount, FaultMode aMode) {
    // Entries are queued in order; TakeFault uses the first entry whose method matches or is "*",
    // counts it down and drops it at zero, so an earlier entry wins over a later one.
    if (aCount <= 0)
        return; // nothing to spoil
    std::lock_guard lock(d->mutex);
    d->faults.push_back({aMethod, aCount, aMode});
}

void FacebookSandbox::DelayNext(const std::string &aMethod, int aCount, int aMs) {
    // ApplyDelay sleeps in 10 ms steps until aMs have passed or released changes.
    if (aCount <= 0 || aMs <= 0)
        return;
    std::lock_guard lock(d->mutex);
    d->delays.push_back({aMethod, aCount, aMs});
}

void FacebookSandbox::SetThrottle(long long aBytesPerSecond) {
    // Stored without the mutex; ReadBody loads it for each chunk, so a change applies to bodies
    // already arriving, and any value of 0 or below means unlimited.
    d->throttle = aBytesPerSecond;
}

void FacebookSandbox::SetUpdateAnswer(int aResult, const std::string &aInfo,
                                      const std::string &aPage) {
    std::lock_guard lock(d->mutex);
    d->updateResult = aResult;
    d->updateInfo = aInfo;
    d->updatePage = aPage;
}

void FacebookSandbox::SetUpdateExtraLines(const std::vector<std::string> &aLines) {
    std::lock_guard lock(d->mutex);
    // The list is replaced, not extended, and each line gets a CRLF ending.
    d->updateExtra.clear();
    for (const std::string &line : aLines)
        d->updateExtra += line + "\r\n";
}

// Resets the same fields, in the same way, as the /_sandbox/reset handler.
void FacebookSandbox::ResetControls() {
    std::lock_guard lock(d->mutex);
    d->faults.clear();
    d->delays.clear();
    // Lets any response held back by a delay go at once.
    ++d->released;
    d->throttle = 0;
    d->updateResult = 0;
    d->updateInfo.clear();
    d->updatePage.clear();
    d->updateExtra.clear();
    d->graph = GraphControls();
}

std::vector<Account> FacebookSandbox::Accounts() const {
    std::lock_guard lock(d->mutex);
    std::vector<Account> out;
    // Before any state holds accounts, the seed's accounts are listed instead, so callers see the
    // same accounts either way.
    if (!d->state.contains("accounts")) {
        json seed = Impl::Seed();
        for (const json &a : seed["accounts"])
            out.push_back({a["id"], a["email"], a["name"], a["token"]});
        return out;
    }
    for (const json &a : d->state["accounts"])
        out.push_back({a["id"], a["email"], a["name"], a["token"]});
    return out;
}

std::vector<ReceivedRequest> FacebookSandbox::Requests() const {
    std::lock_guard lock(d->mutex);
    // A copy taken under the lock; Record trims the log to kKeptRequests entries, so only the
    // latest remain, oldest first.
    return std::vector<ReceivedRequest>(d->requests.begin(), d->requests.end());
}

void FacebookSandbox::ClearRequests() {
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

json FacebookSandbox::State() const {
    std::lock_guard lock(d->mutex);
    return d->state;
}

std::string FacebookSandbox::PhotoBytes(const std::string &aPid) const {
    std::lock_guard lock(d->mutex);
    // Linear search by pid; the bytes are read from the file the entry names under FilesDir, and
    // an unknown pid gives an empty string.
    for (const json &p : d->state["photos"]) {
        if (p["pid"] == aPid)
            return ReadFile(d->FilesDir() / p["file"].get<std::string>());
    }
    return std::string();
}

std::string FacebookSandbox::VideoBytes(const std::string &aVid) const {
    std::lock_guard lock(d->mutex);
    // Same lookup as PhotoBytes, keyed by vid in the videos list.
    for (const json &v : d->state["videos"]) {
        if (v["vid"] == aVid)
            return ReadFile(d->FilesDir() / v["file"].get<std::string>());
    }
    return std::string();
}

std::string FacebookSandbox::DataDir() const {
    return d->dataDir;
}

} // namespace sandbox
