// Serving the object browser's files: name checks, reading without following links, ETags.
#include "host/server/CZelStaticRoutes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "host/server/CZelHttpError.h"

namespace nxzel::host {

namespace {

namespace http = boost::beast::http;

// Larger files are not part of the page.
constexpr off_t kZelLargestFile = off_t{16} * 1024 * 1024;

// Closes a descriptor when it goes out of scope.
class CZelFd {
  public:
    explicit CZelFd(int fd) noexcept : m_nFd(fd) {}
    ~CZelFd() {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    // Two copies would close the same number twice, the second time perhaps hitting a descriptor
    // opened since.
    CZelFd(const CZelFd&) = delete;
    CZelFd& operator=(const CZelFd&) = delete;
    int get() const noexcept { return m_nFd; }

  private:
    int m_nFd;
};

// Accepts a single plain path component: with '/' outside the allowed set and a leading dot
// refused, neither "../x" nor ".." nor a hidden file gets through. The length limit is 128
// characters.
bool servedName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    for (const char c : name) {
        const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!fine)
            return false;
    }
    return true;
}

CZelHttpError notFound(const std::string& shown) {
    return CZelHttpError(http::status::not_found, "no such file of the page: " + shown);
}

// The file's bytes and its ETag; throws 404 for anything but a regular
// file of the root.
void serveFile(const std::string& root, const std::string& name, const CZelHttpRequest& request,
               CZelHttpResponse& response) {
    const std::string type = zelStaticMediaType(name);
    // A refused name may hold any byte, so the error text shows a fixed phrase in its place.
    const std::string shown = servedName(name) ? name : std::string("(a name not served)");
    // An empty type covers both a refused name and an unknown extension, so either one ends in 404
    // before the file system is touched.
    if (type.empty())
        throw notFound(shown);
    const CZelFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw CZelHttpError(http::status::not_found,
                            "the object browser's files are not installed on this server",
                            "give zelhost serve --web-root DIR");
    // O_NOFOLLOW: a link in the folder is never followed out of it;
    // O_NONBLOCK: a FIFO put there cannot hold the worker.
    const CZelFd file(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // The checks look at the opened descriptor, not at the name again, so the file checked is the
    // file read even if the name is replaced meanwhile.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kZelLargestFile)
        throw notFound(shown);
    std::array<char, 64> tag{};
    // The tag is size and modification time in nanoseconds, both in hex, with the quotes as part
    // of it: 4096 bytes changed at exactly second 1 give "1000-3b9aca00".
    std::snprintf(tag.data(), tag.size(), "\"%llx-%llx\"",
                  static_cast<unsigned long long>(status.st_size),
                  static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ULL +
                      static_cast<unsigned long long>(status.st_mtim.tv_nsec));
    const std::string etag(tag.data());
    // Set ahead of the branch below, so that the 304 and the 200 answer both carry the tag;
    // headers must be in place before send().
    response.setHeader("ETag", etag);
    response.setHeader("Cache-Control", "no-cache");
    const std::string_view asked = request.header("If-None-Match");
    // A substring search also finds the tag in a comma-separated list or behind a W/ prefix; its
    // quotes keep it from matching part of a longer tag.
    if (!asked.empty() && (asked == "*" || asked.find(etag) != std::string_view::npos)) {
        response.send(http::status::not_modified, type, std::string());
        return;
    }
    std::string body(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t read = 0;
    while (read < body.size()) {
        // One read may bring fewer bytes than asked, so each goes on where the last stopped, and
        // none goes past the size that fstat gave.
        const ssize_t got = ::read(file.get(), body.data() + read, body.size() - read);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        read += static_cast<std::size_t>(got);
    }
    body.resize(read);
    response.send(http::status::ok, type, std::move(body));
}

}  // namespace

// Goes by the text after the last dot, compared with case: "app.min.js" gives the type of "js",
// while "README", "a.JS" and a name that servedName refuses give "".
std::string zelStaticMediaType(const std::string& name) {
    if (!servedName(name))
        return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [known, type] : kTypes) {
        if (extension == known)
            return std::string(type);
    }
    return {};
}

void addZelStaticRoutes(CZelRouteTable& routes, std::string root) {
    CZelRoute index;
    index.m_method = http::verb::get;
    index.m_pattern = "/";
    index.m_access = EZelAccess::none;
    // This handler takes a copy of root, because the second one below moves the string away; the
    // two must stay in this order.
    index.m_handler = [root](const CZelHttpRequest& request, CZelHttpResponse& response) {
        serveFile(root, "index.html", request, response);
    };
    routes.add(std::move(index));
    CZelRoute file;
    file.m_method = http::verb::get;
    file.m_pattern = "/ui/{file}";
    file.m_access = EZelAccess::none;
    // The path parameter arrives percent-decoded and could hold '/' or NUL; servedName refuses
    // both as well, whatever the route lets through.
    file.m_bRefuseDotsAndNul = true;
    file.m_handler = [root = std::move(root)](const CZelHttpRequest& request,
                                              CZelHttpResponse& response) {
        serveFile(root, request.pathParam("file"), request, response);
    };
    routes.add(std::move(file));
}

}  // namespace nxzel::host
