#pragma once

// What the sources of the stand-in service share; users include FacebookSandbox.h. The
// sources are split by job: the record store (SandboxStore.cpp), request bodies and the
// log of requests (SandboxBody.cpp), REST (SandboxRest.cpp), Graph (SandboxGraph.cpp),
// sign-in pages and the update answer (SandboxSignIn.cpp), item pages
// (SandboxPages.cpp), control addresses and faults (SandboxControl.cpp), the settings
// merge (SandboxSettings.cpp), small helpers (SandboxHelpers.cpp) and the public class
// (FacebookSandbox.cpp).

#include "FacebookSandbox.h"

#include <httplib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sandbox {

namespace fs = std::filesystem;
using nlohmann::json;

inline const char *const kJsonType = "text/javascript; charset=UTF-8";
inline const char *const kHtmlType = "text/html; charset=UTF-8";
inline constexpr size_t kKeptRequests = 200;
inline constexpr int kAlbumLimit = 200;

std::string Lower(std::string s);
std::string HtmlEscape(const std::string &s);
std::string UrlEncode(const std::string &s);
std::string ReadFile(const fs::path &p);
// aPerms, when given, is the mode the file has from the moment it appears under its name.
bool WriteFileAtomic(const fs::path &p, const std::string &bytes,
                     fs::perms aPerms = fs::perms::unknown);
// The base name of a path sent by a client, which may use either separator.
std::string BaseName(const std::string &path);
std::string Extension(const std::string &name);
std::string MimeOf(const std::string &name);
// A square JPEG picture of one colour with a lighter disc, standing in for a profile or
// album picture.
std::string MakeJpeg(const std::string &seed, int size = 100);
// A smaller JPEG of a stored photo, or nothing when it cannot be decoded.
std::string ScaledJpeg(const std::string &bytes, int size);
// A REST error answer.
std::string ErrorJson(int code, const std::string &msg);
// A Graph error answer: an object "error" holding "message", "type" and "code".
std::string GraphErrorJson(int code, const std::string &msg,
                           const std::string &type = "OAuthException");
// JSON text that never throws: bytes that are not UTF-8 become U+FFFD.
std::string Dump(const json &value, int indent = -1);
// Text as received, made UTF-8: clients send names in their 8-bit code page
// (ISO-8859-1), which is read as such when the bytes are not UTF-8 already.
std::string TextOf(const std::string &bytes);
// Creates the missing folders of path, each readable by its owner alone.
bool MakePrivateDirs(const fs::path &path, std::string &error);
// An HTML page in the service's style.
std::string Page(const std::string &title, const std::string &body);

struct FacebookSandbox::Impl {
    explicit Impl(const TlsFiles &tls);
    std::string dataDir;
    bool https = false;
    std::unique_ptr<httplib::Server> serverOwner; // an httplib::SSLServer with TlsFiles
    httplib::Server &server;
    std::string secret; // this run's, see FacebookSandbox::Secret
    std::thread thread;
    int port = 0;
    std::string error;

    mutable std::mutex mutex; // guards everything below
    json state;
    std::deque<ReceivedRequest> requests;
    struct Fault {
        std::string method;
        int remaining;
        FaultMode mode;
    };
    std::vector<Fault> faults;
    struct Delay {
        std::string method;
        int remaining;
        int ms;
    };
    std::vector<Delay> delays;
    // Counts resets and stops: a delayed answer waiting on them goes at once.
    std::atomic<unsigned> released{0};
    std::atomic<long long> throttle{0};
    int updateResult = 0;
    std::string updateInfo;
    std::string updatePage;
    std::string updateExtra; // further answer lines, each ending in CR LF

    fs::path FilesDir() const { return fs::path(dataDir) / "files"; }
    fs::path StatePath() const { return fs::path(dataDir) / "sandbox.json"; }
    fs::path SecretPath() const { return fs::path(dataDir) / "secret"; }
    std::string Base() const {
        return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
    }

    static json Seed();
    bool Load();
    // Writes the record; false (and saveFailed set) when it could not be written.
    bool Save();
    bool saveFailed = false;
    json *AccountByToken(const std::string &token);
    json *AccountById(const std::string &id);
    json *AlbumByAid(const std::string &aid);
    json *AlbumByGid(const std::string &gid);
    int AlbumSize(const json &album) const;
    std::string NextId(const char *counter);
    std::string AlbumLink(const json &album) const;
    std::optional<FaultMode> TakeFault(const std::string &method);
    // Holds the answer to a call of method back when a delay was asked for it.
    void ApplyDelay(const std::string &method);
    void Record(const httplib::Request &req, const std::string &body,
                const std::vector<FormPart> &parts = {});
    bool ApplyFault(const std::string &method, httplib::Response &res, bool graph = false);
    struct Body {
        std::string raw;
        std::vector<FormPart> parts;
        bool multipart = false;
        // False when the client went away before the whole body arrived: such
        // a request changes nothing.
        bool complete = true;
    };
    Body ReadBody(const httplib::Request &req, const httplib::ContentReader *reader);
    void Record(const httplib::Request &req, const Body &body);
    void Routes();
    void RoutesApi();     // REST and Graph
    void RoutesSignIn();  // sign-in pages and the update answer
    void RoutesPages();   // pages of the received items
    void RoutesControl(); // the /_sandbox/ control addresses
    // One gate in front of every route: the guarded addresses want the secret.
    void GuardRoutes();
    // A new secret, written to SecretPath; false (and error set) when it cannot be.
    bool MakeSecret();
    bool CarriesSecret(const httplib::Request &req) const;

    // Answers.
    void Rest(const httplib::Request &req, httplib::Response &res,
              const httplib::ContentReader *reader, bool videoHost);
    void RestLocked(const std::string &method, const std::map<std::string, FormPart> &fields,
                    bool videoHost, httplib::Response &res);
    json RestCall(const std::string &method, json &account,
                  const std::map<std::string, FormPart> &fields, bool &ok);
    void Graph(const httplib::Request &req, httplib::Response &res,
               const httplib::ContentReader *reader);
    std::string IndexPage();
    std::string AlbumPage(const std::string &aid);
    std::string PhotoPage(const std::string &pid);
    std::string VideoPage(const std::string &vid);
    std::string ProfilePage(const std::string &id);
};

} // namespace sandbox
