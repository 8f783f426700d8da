// A small static file host, for the world's own tests: a generated tree of text and
// binary files on files.veltra.example.

#include "devserver/server.h"

namespace veltra::devserver {
namespace {

constexpr const char* kHost = "files.veltra.example";

class StaticFilesService final : public Service {
public:
    std::string_view name() const override { return "static"; }

    Result<void, std::string> install(Server& server, const ServiceContext&) override {
        Site& site = server.site(kHost);
        // Demo files, downloads to the terminal (world_log.h).
        site.put_download("/hello.txt", "Hello from the local world.\n",
                          "text/plain; charset=utf-8");
        site.put_download("/empty.bin", "");
        site.put_download("/blob.bin", pattern_bytes(1 << 20));
        site.get("/echo/(.*)", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.matches[1].str(), "text/plain; charset=utf-8");
        });
        return {};
    }

    /// 0, 1, 2, … 250, 0, 1, …: every byte depends on its offset (a prime period, so a
    /// misplaced chunk shows).
    static std::string pattern_bytes(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
        return bytes;
    }
};

}  // namespace

std::unique_ptr<Service> make_static_files_service() { return std::make_unique<StaticFilesService>(); }

}  // namespace veltra::devserver
