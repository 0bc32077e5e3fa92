#pragma once

// What the sources of the versioned Graph interface share (included by SandboxPrivate.h).
// Split by job: routing, tokens and common answers (SandboxGraphApi.cpp), people, Pages
// and albums (SandboxGraphData.cpp), photos, album creation and nodes
// (SandboxGraphPublish.cpp), chunked video sessions (SandboxGraphVideo.cpp), faults,
// usage headers and the control addresses (SandboxGraphFaults.cpp), the sign-in dialog
// (SandboxGraphDialog.cpp).

#include "FacebookSandbox.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace sandbox {

// The Graph controls: kept in memory, cleared by ResetControls().
struct GraphControls {
    GraphOptions options;
    GraphUsage usage;
    struct Armed {
        GraphFault fault;
        int skip; // calls of the route still to let through
        int left; // calls still to spoil
    };
    std::vector<Armed> faults;
    std::map<std::string, int> generatedPages;             // person id -> count
    std::map<std::string, int> generatedAlbums;            // page id -> count
    std::map<std::string, std::vector<std::string>> tasks; // page id -> tasks
    std::map<std::string, bool> albumsRefused;             // page id -> refused
};

// One chunked video upload. Its bytes go to a partial file, at their offsets, as they arrive.
struct VideoSession {
    std::string id;
    std::string videoId;
    std::string pageId;
    long long size = 0;
    long long received = 0; // bytes kept, from the start of the file
    std::string path;       // the partial file
    std::string ext;        // of the first chunk's file name, if any
    long long writer = 0;   // the claim of the transfer writing into it; 0: none
};

// Who a token stands for.
struct GraphWho {
    bool valid = false;
    bool expired = false;
    std::string personId; // the user (also for a Page token)
    std::string pageId;   // set for a Page token
    std::string userToken;
    std::vector<std::string> granted, declined;
};

// The call being answered.
struct GraphCall {
    std::string mount;                 // "" or "graph/": where the call came in
    std::string version;               // as requested, "v27.0"
    std::string path;                  // after the version, without leading slash
    std::vector<std::string> segments; // path split at '/'
    std::string method;                // "GET", "POST"
    bool videoHost = false;            // came in under the video host name
    std::string host;                  // the Host header, for absolute addresses
    std::vector<std::pair<std::string, std::string>> query; // the query's parameters
    std::map<std::string, std::string> fields;              // query, form and value parts, as UTF-8
    std::string token;
    std::string route; // fault route name
    GraphWho who;
};

// A file part read to disk while the body arrived.
struct GraphFilePart {
    FormPart part;         // name, file name, type; savedTo and length
    bool temporary = true; // savedTo is a temporary file the call may take or must remove
    // A video chunk written straight into its session's file (savedTo stays empty): the
    // session, where the chunk began and the end of the window it may fill.
    std::string sessionId;
    long long sessionClaim = 0;
    long long sessionStart = -1;
    long long sessionEnd = -1;
    bool sessionFailed = false; // a write failed or ran past the window
};

// Every scope the dialog can grant; a seeded token has them all.
const std::vector<std::string> &GraphAllScopes();

// Pieces of a Graph answer.
std::string GraphTraceId();
// Now, as Facebook writes times ("2026-12-13T10:11:12+0000").
std::string GraphNow();
// The next number of a counter in the record (photo, post, video, session...).
std::string NextGraphId(nlohmann::json &state, const char *counter);
// The error object of a preset, with a fault's overrides.
nlohmann::json GraphErrorBody(const GraphFault &fault);
// Fields asked for by "fields" (top-level names; "cover_photo{id}" counts as
// "cover_photo"); empty when not given.
std::vector<std::string> GraphFieldNames(const std::string &fields);
// Keeps the fields asked for (and "id"), or the defaults when none were asked for.
nlohmann::json GraphOnly(const nlohmann::json &full, const GraphCall &call,
                         std::initializer_list<const char *> defaults);
// The picture size asked for by type, width, height or "picture.type(...)".
int GraphPictureSize(const GraphCall &call, int fallback);
// Base64 of text, as Facebook's cursors look.
std::string Base64(const std::string &text);
std::string Unbase64(const std::string &text);

} // namespace sandbox
