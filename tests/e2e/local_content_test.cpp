// Local files out of reach of remote pages, through the command-line host in the real
// web engine: a page on a loopback server tries every way into local content, in a 3D
// view that showed a local file before; nothing local reaches the page or the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <fstream>

#include "host_runner.h"
#include "http_server.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kMark = "SECRET-7c1f3a";
const std::string kStream = "ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/file";

// A folder of its own for the test's files and the host's application data.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/e2e-local-XXXXXX";
        path = g_mkdtemp(pattern);
    }
    ~Folder() {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path + "/" + name, std::ios::binary) << content;
        return path + "/" + name;
    }
    std::string path;
};

// A page that tries `attack` when it has loaded, reports what it saw with "result:NAME:..."
// and then "done:NAME" through the page bridge, a while later.
Route attackPage(const std::string& name, const std::string& attack) {
    Route route;
    route.body = "<!doctype html><html><body><a id=a>link</a><form id=f method=get></form><script>"
                 "function report(text){_tavlinBridge.postMessage('result:" + name + ":'+text)}"
                 "window.addEventListener('load',function(){try{" + attack +
                 "}catch(e){report('threw '+e)}"
                 "setTimeout(function(){_tavlinBridge.postMessage('done:" + name + "')},1500)})"
                 "</script></body></html>";
    return route;
}

std::vector<std::string> lines(const HostRun& run, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : run.lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

std::string explain(const HostRun& run) {
    std::string text = run.errors;
    for (const auto& line : run.lines) text += "\n" + line;
    return text;
}

std::string md5Of(const std::string& text) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, text.c_str(), static_cast<gssize>(text.size()));
    std::string result = digest;
    g_free(digest);
    return result;
}

std::vector<std::string> filesUnder(const std::string& folder) {
    std::vector<std::string> found;
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return found;
    while (const char* name = g_dir_read_name(dir)) {
        std::string path = folder + "/" + name;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            for (auto& inner : filesUnder(path)) found.push_back(inner);
        } else {
            found.push_back(path);
        }
    }
    g_dir_close(dir);
    return found;
}

}  // namespace

TEST(LocalContent, RemotePagesNeverReachLocalFiles) {
    Folder folder;
    HttpServer server;
    // Were it ever shown, the secret page would tell the engine and the server.
    const std::string secret = folder.write(
        "secret.html", "<!doctype html><title>" + kMark + "</title><p>" + kMark + "</p><script>"
                       "_tavlinBridge.postMessage('" + kMark + " ran');"
                       "fetch('" + server.url("/leak") + "?" + kMark + "')</script>");
    const std::string local = folder.write("local.html", "<!doctype html><title>local</title><p>local</p>");
    const std::string streamUri = kStream + secret;
    const std::string anyHost = "ms-local-stream://x/file" + secret;

    // The download the NUL chain plants: an HTML body under a 404, named by its digest.
    Route planted;
    planted.status = 404;
    planted.body = "<!doctype html><script>_tavlinBridge.postMessage('" + kMark + " planted')</script>";
    server.route("/plant.pdf", planted);
    const std::string temporaryFolder = folder.path + "/cache/engine-host/TempState";
    const std::string plantedFile = temporaryFolder + "/" + md5Of(server.url("/plant.pdf")) + ".pdf";

    struct Vector {
        std::string name, attack;
    } vectors[] = {
        {"open-stream", "window.open('" + streamUri + "')"},
        {"open-any-host", "window.open('" + anyHost + "')"},
        {"open-file", "window.open('file://" + secret + "')"},
        {"link", "var a=document.getElementById('a');a.href='" + streamUri + "';a.click()"},
        {"location", "location.href='" + anyHost + "'"},
        {"form", "var f=document.getElementById('f');f.action='" + streamUri + "';f.submit()"},
        {"fetch", "fetch('" + streamUri + "').then(function(r){return r.text()}).then(report,"
                  "function(e){report('refused '+e)})"},
        {"xhr", "var x=new XMLHttpRequest();x.open('GET','" + streamUri + "');"
                "x.onload=function(){report(x.responseText)};x.onerror=function(){report('refused')};x.send()"},
        {"iframe", "var i=document.createElement('iframe');i.src='" + streamUri + "';"
                   "i.onload=function(){var t;try{t=i.contentDocument&&i.contentDocument.title}catch(e){t='denied'}"
                   "report('loaded '+t)};document.body.appendChild(i)"},
        // The PDF road downloads the page's own 404 into the temporary folder; the page then
        // opens that file with a NUL before an HTML name.
        {"nul-chain", "location.href='" + server.url("/plant.pdf") + "';setTimeout(function(){window.open('" +
                          kStream + plantedFile + "%00.html')},1000)"},
    };
    std::string script = "new3d v1 640 480\nloadUrl v1 " + word("file://" + local) +
                         "\nwait v1 HandleLoadFinished * 60\n";
    for (const auto& v : vectors) {
        server.route("/" + v.name, attackPage(v.name, v.attack));
        script += "loadUrl v1 " + word(server.url("/" + v.name)) + "\nwait v1 HandleLoadFinished * 60\n" +
                  "wait v1 HandleMessageEmitted " + word("done:" + v.name) + " 60\n";
    }
    HostRun run = scenario(script, folder.path);
    ASSERT_EQ(run.status, 0) << explain(run);

    for (const auto& line : run.lines) EXPECT_THAT(line, Not(HasSubstr(kMark))) << "local content reached out";
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/leak");
    // The engine is told of the local page it opened itself, and of nothing local after it.
    auto urls = messages(run, "v1", {"HandleUrlChanged"});
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.front(), "HandleUrlChanged\tfile://" + local);
    for (std::size_t i = 1; i < urls.size(); ++i) {
        EXPECT_THAT(urls[i], Not(HasSubstr("file:"))) << urls[i];
        EXPECT_THAT(urls[i], Not(HasSubstr("ms-local-stream:"))) << urls[i];
    }
    // The new windows reach the plug-in, which refuses them; the web engine refuses the rest
    // before the control hears of them.
    const std::string refused = "log\twarning\t";
    std::size_t refusals = 0;
    for (const auto& line : lines(run, refused))
        if (line.find("A page that is not local asked for local content; refused: ") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 4u) << explain(run);
    for (const char* name : {"fetch", "xhr"}) {
        auto results = lines(run, std::string("message\tv1\tHandleMessageEmitted\tresult:") + name + ":");
        ASSERT_EQ(results.size(), 1u) << name;
        EXPECT_THAT(results[0], HasSubstr("refused")) << name;
    }
    // The failed download left nothing behind.
    EXPECT_THAT(run.lines, Contains(HasSubstr("PDF file not found: " + server.url("/plant.pdf"))));
    EXPECT_TRUE(g_file_test(temporaryFolder.c_str(), G_FILE_TEST_IS_DIR)) << "the download went elsewhere";
    auto left = filesUnder(temporaryFolder);
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST(LocalContent, LocalPagesGetRegularFilesByTheirOwnTypeAndNoCutPaths) {
    Folder folder;
    // HTML under a document's name, as a download could have left it.
    const std::string planted = folder.write(
        "0123456789abcdef0123456789abcdef.pdf", "<!doctype html><script>_tavlinBridge.postMessage('planted ran')</script>");
    const std::string page = folder.write(
        "page.html",
        "<!doctype html><html><body><script>"
        "function report(text){_tavlinBridge.postMessage(text)}"
        // A name that reads as no document in the address, but opens the document once decoded twice.
        "fetch('" + kStream + folder.path + "/0123456789abcdef0123456789abcdef%252Epdf').then(function(r){return r.blob()}).then(function(b){report('type '+b.type)},"
        "function(e){report('type failed '+e)});"
        "var i=document.createElement('iframe');i.src='" + kStream + planted + "%00.html';"
        "document.body.appendChild(i);"
        "setTimeout(function(){report('done')},1500)"
        "</script></body></html>");
    HostRun run = scenario("new3d v1 640 480\nloadUrl v1 " + word("file://" + page) +
                           "\nwait v1 HandleLoadFinished * 60\nwait v1 HandleMessageEmitted \"done\" 60\n");
    ASSERT_EQ(run.status, 0) << explain(run);
    EXPECT_THAT(run.lines, Contains("message\tv1\tHandleMessageEmitted\ttype application/pdf"));
    EXPECT_THAT(run.lines, Not(Contains(HasSubstr("planted ran"))));
    EXPECT_THAT(run.lines, Contains(HasSubstr("Error message: the path holds a control character, file path: ")));
}

}  // namespace e2e
