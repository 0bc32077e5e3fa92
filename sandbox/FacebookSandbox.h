#pragma once

// A local stand-in for Facebook on loopback: the REST endpoint, the video host, the Graph
// interface, the sign-in pages, pictures and the update answer, with everything it
// receives kept in a data folder and shown on its index page. Used by the tests and by
// `scripts/run`, so the program can be used end to end without Facebook.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string filename; // as sent (a path); empty for a value part
    std::string contentType;
    std::string value; // the value, or the file's bytes
    // Graph file parts (photos, video chunks) go to disk as they arrive instead of into
    // value: where they were written and how many bytes came. Empty and -1 otherwise.
    std::string savedTo{};
    long long length = -1;
};

// One HTTP request as the service received it.
struct ReceivedRequest {
    std::string method; // "GET", "POST"
    std::string target; // path and query as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                                  // the body unless it was multipart
    std::vector<FormPart> parts;                       // the parts of a multipart body, in order
    std::string Header(const std::string &name) const; // first one, any case; "" if none
};

// How the service spoils calls on request.
enum class FaultMode {
    Unavailable, // {"error_code":2,"error_msg":"Service temporarily unavailable"}
    HtmlPage,    // a 500 answer with an HTML error page
    Drop,        // the connection is closed without an answer body
};

// Usage headers on Graph answers, as percentages of the quota (-1: the header's usual low
// figures, or no header where Facebook sends none).
struct GraphUsage {
    int app = -1;           // X-App-Usage: call_count, total_cputime and total_time
    int buc = -1;           // X-Business-Use-Case-Usage, keyed by the Page of the call
    int page = -1;          // X-Page-Usage (sent only when set)
    int regainMinutes = -1; // estimated_time_to_regain_access of the BUC entries (-1: 0)
};

// One spoiled Graph answer, or several in a row. Route names (GraphFault::route):
//   "me", "me/permissions", "me/accounts", "picture" (GET {id}/picture),
//   "albums" (GET {page}/albums), "albums.create" (POST {page}/albums),
//   "photos" (POST {page}/photos and {album}/photos), "videos.start", "videos.transfer",
//   "videos.finish" (POST {page}/videos by upload_phase), "photo", "post", "video"
//   (GET of that node, e.g. ?fields=link, permalink_url or status), "node" (GET of any
//   other node), "*" (any Graph call).
struct GraphFault {
    enum Kind {
        Error,       // a Graph error answer: preset and/or code, subcode, ... below
        Answer,      // the normal answer, with the usage headers below
        Raw,         // status (default 200) and body exactly as given
        Html,        // HTTP 500 with an HTML error page
        Drop,        // headers, then the connection closes before any byte of the body
        DropMidBody, // the connection closes while the request body is still arriving
    };
    std::string route = "*";
    int at = 1;    // the at-th call of the route from now on (1: the next one)
    int count = 1; // and the calls after it, this many in all
    Kind kind = Error;
    // A named error (see GraphErrorPresets()); the fields below override its parts.
    std::string preset;
    int code = 0;    // 0: the preset's
    int subcode = 0; // 0: the preset's (or none)
    std::optional<bool> transient;
    std::string message, type, userTitle, userMsg; // empty: the preset's
    // error_data; null: none, except for 6001/1363037 on videos.transfer, where it is the
    // window the session expects (and the session goes back to its start_offset if given).
    nlohmann::json errorData;
    int status = 0;           // HTTP status; 0: 400 for Error, 200 for Raw
    std::string body;         // Raw: the whole body
    long long dropAfter = -1; // DropMidBody: body bytes read first (-1: half the length)
    GraphUsage usage;         // usage headers of this answer (all kinds but the drops)
};

// The named errors a fault can use: name, code, subcode (0: none), is_transient, type,
// message, error_user_title, error_user_msg. Covers every class of answer the client
// tells apart (transient, throttles, stop, sign in again, permission, feature off,
// unsupported, file refused, duplicate, video upload).
struct GraphErrorPreset {
    std::string name;
    int code;
    int subcode;
    bool transient;
    std::string type, message, userTitle, userMsg;
};
const std::vector<GraphErrorPreset> &GraphErrorPresets();

// Switches of the Graph interface; ResetControls() puts these defaults back.
struct GraphOptions {
    bool albumCreation = false;     // POST {page}/albums: false 100/33, true {"id":"..."}
    bool coverAsId = false;         // cover_photo of albums as a bare id instead of {"id":...}
    int videoHostStatus = 0;        // 404 or 410: every request under the video host name
                                    // answers that status (0: it serves as the Graph host)
    int readyAfterPolls = 3;        // a video's status turns "ready" at this GET of it
    long long photoLimit = 4000000; // larger photo file parts: 100/1366046
    bool albumPhotoPostId = true;   // POST {album}/photos answers carry post_id
    std::string servedVersion;      // facebook-api-version answered; empty: the request's
};

// A Page as the Graph interface lists it.
struct GraphPage {
    std::string id;
    std::string name;
    std::string manager; // e-mail of the person who manages it
    std::vector<std::string> tasks;
    bool albumsRefused = false; // GET {page}/albums answers 100/33
};

struct Account {
    std::string id;
    std::string email;
    std::string name;
    std::string token;
};

// A certificate and its key (PEM files) for serving over https.
struct TlsFiles {
    std::string certFile;
    std::string keyFile;
};

class FacebookSandbox {
public:
    // aDataDir holds what the service received; it is created when missing and its
    // earlier contents are loaded. With aTls the service answers over https.
    explicit FacebookSandbox(std::string aDataDir, TlsFiles aTls = {});
    ~FacebookSandbox();
    FacebookSandbox(const FacebookSandbox &) = delete;
    FacebookSandbox &operator=(const FacebookSandbox &) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. False when the port is taken or the
    // data folder is unusable (ErrorText says why).
    bool Start(int aPort = 0);
    void Stop();
    bool Running() const;
    int Port() const;
    std::string ErrorText() const;

    // The control, record and file addresses ("/_sandbox/...", "/files/...") answer only
    // requests that carry this run's secret, in the header SecretHeader or the query
    // parameter "secret". A new secret is made at every start and written to SecretFile
    // (in the data folder, readable by its owner alone), so another user of the machine,
    // who can reach the port, cannot steer the service or read what it received.
    std::string Secret() const;
    std::string SecretFile() const;
    static const char *SecretHeader(); // "X-Sandbox-Secret"

    // Addresses, all ending as the client expects them.
    std::string BaseURL() const;  // "http://127.0.0.1:PORT/" ("https://" with TlsFiles)
    std::string GraphURL() const; // BaseURL + "graph/"
    std::string RestURL() const;  // BaseURL + "restserver.php"
    std::string VideoURL() const; // BaseURL + "video/restserver.php"
    std::string LoginURL() const; // the sign-in page
    std::string UpdateURL() const;
    static std::string MagicWord(); // what the update answer carries as "magicword"

    // The settings a program needs to run against this service, as "Key=Value" lines
    // (the REST interface: FB.API=rest).
    std::string ProfileText() const;

    // The versioned Graph interface answers under /{vNN.N}/... of both host names below
    // (and under /graph/{vNN.N}/... as well); the sign-in dialog is /{vNN.N}/dialog/oauth.
    std::string GraphHostURL() const;      // "http://127.0.0.1:PORT/"
    std::string GraphVideoHostURL() const; // "http://localhost:PORT/", the video host name
    // The Graph sign-in dialog's address, ending at BaseURL + "connect/login_success.html".
    std::string GraphDialogURL(const std::string &aVersion = "v27.0",
                               const std::string &aScope = "pages_show_list,"
                                                           "pages_read_engagement,"
                                                           "pages_manage_posts,publish_video",
                               const std::string &aState = "sbx") const;

    // Fault injection: the next aCount calls of aMethod ("photos.upload", "me", ...; "*"
    // for any) fail in the given way.
    void FailNext(const std::string &aMethod, int aCount, FaultMode aMode);
    // The answers to the next aCount calls of aMethod ("*" for any) come aMs
    // milliseconds late (a reset or a stop lets them go at once).
    void DelayNext(const std::string &aMethod, int aCount, int aMs);
    // Request bodies are read at no more than this many bytes per second (0: unlimited).
    void SetThrottle(long long aBytesPerSecond);
    // The update answer's "Result", "info" and "page" lines.
    void SetUpdateAnswer(int aResult, const std::string &aInfo, const std::string &aPage);
    // Further lines of the update answer ("Banner.*", "__MODIFY__.*"), after those.
    void SetUpdateExtraLines(const std::vector<std::string> &aLines);
    // Graph faults, by route and call number.
    void FailGraph(const GraphFault &aFault);
    // Usage headers on every Graph answer from now on (a fault's own usage wins).
    void SetGraphUsage(const GraphUsage &aUsage);
    void SetGraphOptions(const GraphOptions &aOptions);
    GraphOptions GetGraphOptions() const;
    // aCount generated Pages ("Generated Page N", every task) after the ones the person
    // manages anyway; 0 removes them. The person is named by e-mail.
    void SetGeneratedPages(const std::string &aEmail, int aCount);
    // aCount generated albums ("Generated album N") after a Page's own; 0 removes them.
    void SetGeneratedAlbums(const std::string &aPageId, int aCount);
    // Replaces a Page's tasks (for example without CREATE_CONTENT) or its album list's
    // refusal; false when no such Page.
    bool SetPageTasks(const std::string &aPageId, const std::vector<std::string> &aTasks);
    bool SetPageAlbumsRefused(const std::string &aPageId, bool aRefused);
    // A user token as the dialog hands it out after aEmail granted the scopes but
    // aDeclined; empty when no such person.
    std::string IssueGraphToken(const std::string &aEmail, const std::vector<std::string> &aScopes,
                                const std::vector<std::string> &aDeclined = {});
    // Calls with this user token, or a Page token got with it, answer 190/463.
    void ExpireToken(const std::string &aToken);
    // The Pages a person manages (generated ones included) and a Page's token for a user
    // token (as GET me/accounts gives it; empty when the token does not manage it).
    std::vector<GraphPage> GraphPages(const std::string &aEmail) const;
    std::string PageToken(const std::string &aUserToken, const std::string &aPageId) const;
    // Where a received Graph photo or finished video is kept (byte for byte); empty when
    // unknown. A video can be large: read it from the file.
    std::string GraphFilePath(const std::string &aId) const;

    // Clears faults (REST and Graph), delays, throttling, usage headers, Graph options,
    // generated Pages and albums, Page task changes, and the update answer.
    void ResetControls();

    // Inspection.
    std::vector<Account> Accounts() const;
    std::vector<ReceivedRequest> Requests() const; // the latest ones, oldest first
    void ClearRequests();
    // The whole record of what arrived: accounts, albums, photos, videos, feed, links.
    nlohmann::json State() const;
    // Bytes of a stored photo (by pid) or video (by vid); empty when unknown.
    std::string PhotoBytes(const std::string &aPid) const;
    std::string VideoBytes(const std::string &aVid) const;
    std::string DataDir() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Writes "Key=Value" lines into section [setting] of an INI file: keys already there are
// replaced in place, others appended, every other line kept. Creates the file when
// missing. Returns false when it cannot be written.
bool MergeSettings(const std::string &aIniPath, const std::string &aKeyValueLines);

} // namespace sandbox
