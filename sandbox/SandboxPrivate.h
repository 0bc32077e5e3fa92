#pragma once

// What the sources of the stand-in service share; users include FacebookSandbox.h. The
// sources are split by job: the record store (SandboxStore.cpp), request bodies and the
// log of requests (SandboxBody.cpp), REST (SandboxRest.cpp), Graph (SandboxGraph.cpp),
// sign-in pages and the update answer (SandboxSignIn.cpp), item pages
// (SandboxPages.cpp), control addresses and faults (SandboxControl.cpp), the settings
// merge (SandboxSettings.cpp), small helpers (SandboxHelpers.cpp) and the public class
// (FacebookSandbox.cpp).

#include "FacebookSandbox.h"
#include "SandboxGraphPrivate.h"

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
    GraphControls graph;     // the versioned Graph interface's switches and faults
    std::map<std::string, VideoSession> videoSessions; // by upload_session_id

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

    // The versioned Graph interface (SandboxGraph*.cpp).
    void RoutesGraph();        // /{version}/..., /graph/{version}/..., pictures, item pages
    void RoutesGraphDialog();  // /{version}/dialog/oauth
    void RoutesGraphControl(); // /_sandbox/graph/...
    void GraphVersioned(const httplib::Request &req, httplib::Response &res,
                        const httplib::ContentReader *reader);
    void GraphAnswerLocked(const httplib::Request &req, GraphCall &call,
                           const std::optional<GraphFault> &fault,
                           std::vector<GraphFilePart> &files, httplib::Response &res);
    void GraphDispatch(GraphCall &call, std::vector<GraphFilePart> &files, httplib::Response &res);
    // Tokens.
    GraphWho WhoIs(const std::string &token);
    std::string IssueToken(const std::string &personId, const std::vector<std::string> &granted,
                           const std::vector<std::string> &declined);
    std::string PageTokenFor(const std::string &userToken, const std::string &pageId);
    // People, Pages, albums (generated ones included).
    static json GraphSeed();
    void EnsureGraphRecord();
    json GraphPersonById(const std::string &id) const;
    json GraphPersonByEmail(const std::string &email) const;
    std::vector<json> GraphPeople() const;
    std::vector<json> PagesOf(const std::string &personId) const;
    std::optional<json> PageById(const std::string &id) const;
    std::vector<json> AlbumsOf(const std::string &pageId) const;
    std::optional<json> GraphAlbumById(const std::string &id) const;
    json AlbumAnswer(const json &album, const GraphCall &call) const;
    json PageAnswer(const json &page, const GraphCall &call) const;
    // Answers.
    void GraphAnswer(httplib::Response &res, const json &body, const GraphCall &call);
    void GraphError(httplib::Response &res, const GraphFault &fault, const GraphCall &call);
    void GraphErrorNamed(httplib::Response &res, const std::string &preset, const GraphCall &call,
                         const std::string &message = std::string());
    json Paged(const std::vector<json> &items, const GraphCall &call, int defaultLimit = 25) const;
    std::string PictureURL(const GraphCall &call, const std::string &id, int size) const;
    void UsageHeaders(httplib::Response &res, const GraphCall &call, const GraphUsage *usage);
    std::string GraphPublicBase(const GraphCall &call) const;
    // Publishing and nodes.
    void GraphPhotos(GraphCall &call, std::vector<GraphFilePart> &files, httplib::Response &res);
    void GraphCreateAlbum(GraphCall &call, httplib::Response &res);
    void GraphNode(GraphCall &call, httplib::Response &res);
    void GraphPicture(GraphCall &call, httplib::Response &res);
    bool CanPublish(const GraphCall &call, const std::string &pageId, httplib::Response &res);
    // Videos.
    void GraphVideos(GraphCall &call, std::vector<GraphFilePart> &files, httplib::Response &res);
    // error_data of an offset mismatch injected into a transfer: the session's window, and
    // the session rewound when the fault names an earlier start.
    json InjectedOffsetError(const GraphCall &call, const GraphFault &fault);
    // A transfer's chunk goes straight into its session's file when the fields before it
    // name the session and the offset it expects and no other transfer is writing there:
    // the descriptor to write at aPart.sessionStart, or -1 (the chunk then goes to a part
    // file and is answered as usual).
    int OpenVideoChunk(const GraphCall &sofar, GraphFilePart &aPart);
    // When the call ends (before its connection is dropped, so a retry finds the session
    // free): the session is free again, cut back to the bytes it kept. Once per claim.
    void CloseVideoChunk(const GraphFilePart &aPart);
    void CloseVideoChunkLocked(const GraphFilePart &aPart);
    // Faults.
    std::optional<GraphFault> TakeGraphFault(const std::string &route);
    std::string GraphIndexSection();
    std::string GraphItemPage(const std::string &id);
};

} // namespace sandbox
