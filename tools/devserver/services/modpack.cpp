/*
 * Turns a JSON description of pack versions into files and a manifest, and puts both on the
 * content host's site. `install` must come first: it builds each file's bytes, hashes them,
 * registers them as a download and keeps the manifest entry beside the bytes in `versions_`.
 * `manifest` assembles a document from `head_` and those entries, and `publish` serves such a
 * document, edited if wanted. The other controls work through the `server_` pointer and `host_`
 * that `install` stores, so the server must outlive their use.
 */
#include "devserver/services/modpack.h"

#include <fstream>

#include "devserver/server.h"
#include "devserver/zip_builder.h"
#include "support/digest.h"

namespace veltra::devserver {
namespace {

// The bytes of one described file: a mod jar with its mods.toml, an archive the add-on check
// accepts, or the text itself.
std::string make_file(const std::string& make, const std::string& content) {
    // `content` follows "# " in the TOML, so it has to be a single line to stay inside that
    // comment.
    if (make == "mod") {
        return build_zip({{"META-INF/neoforge.mods.toml", "modLoader = \"javafml\"\n# " + content + "\n"},
                          {"data.txt", content}});
    }
    // `content` is pasted into a JSON string as it stands, so it must hold nothing that needs
    // escaping.
    if (make == "resourcepack") {
        return build_zip({{"pack.mcmeta", R"({"pack":{"pack_format":34,"description":")" + content + "\"}}"},
                          {"assets/minecraft/texts/note.txt", content}});
    }
    if (make == "shaderpack") return build_zip({{"shaders/final.fsh", "// " + content + "\nvoid main() {}\n"}});
    // An unknown `make` value is no error; it ends up here as plain text.
    return content;
}

}  // namespace

std::string content_server_host() {
    const std::string base = VELTRA_CONTENT_BASE_URL;
    const std::string prefix = "https://";
    // `rfind` from position 0 is a starts-with test. After the prefix is dropped,
    // "files:8443/pack" is cut at the colon and gives "files"; with no port or path,
    // `find_first_of` returns npos and the whole rest is kept.
    std::string host = base.substr(base.rfind(prefix, 0) == 0 ? prefix.size() : 0);
    return host.substr(0, host.find_first_of("/:"));
}

ModpackService::ModpackService(std::filesystem::path description) : description_(std::move(description)) {}

Result<void, std::string> ModpackService::install(Server& server, const ServiceContext& context) {
    try {
        std::filesystem::path path = description_;
        if (path.empty()) path = context.source_dir / "tools/devserver/services/modpack.json";
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail("modpack: cannot read " + path.string());
        const auto description = nlohmann::ordered_json::parse(in);
        std::lock_guard lock(mutex_);
        server_ = &server;
        host_ = content_server_host();
        head_ = {{"format", 2},
                 {"pack_id", description.at("pack_id")},
                 {"minecraft", description.at("minecraft")},
                 {"neoforge", description.at("neoforge")},
                 {"min_launcher", description.at("min_launcher")}};
        const std::string license = description.at("license");
        Site& site = server.site(host_);
        for (const auto& [version, files] : description.at("versions").items()) {
            // `operator[]` creates the version even when its file list is empty, so it can still
            // be published.
            auto& generated = versions_[version];
            for (const auto& file : files) {
                std::string bytes = make_file(file.at("make"), file.at("content"));
                const std::string digest = sha256_hex(bytes);
                // The address depends on the bytes alone: equal files in two versions share one
                // download, and changed content gets a new address.
                const std::string url_path = "/modpack/files/" + digest;
                nlohmann::ordered_json entry = {{"path", file.at("path")},
                                                {"sha256", digest},
                                                {"size", bytes.size()},
                                                {"url", "https://" + host_ + url_path},
                                                {"side", file.value("side", "both")},
                                                {"rule", file.value("rule", "replace")},
                                                {"license", license}};
                // This has to precede the next line, which moves `bytes` away.
                site.put_download(url_path, bytes);
                generated.push_back({std::move(entry), std::move(bytes)});
            }
        }
        const std::string published = description.at("published");
        // Checked before `manifest` is called, whose `at` would throw without naming the version
        // in the error.
        if (!versions_.contains(published)) return fail("modpack: no version " + published);
        site.put_file("/manifest.json", this->manifest(published).dump(2), "application/json");
    } catch (const std::exception& error) {
        return fail(std::string("modpack: ") + error.what());
    }
    return {};
}

nlohmann::ordered_json ModpackService::manifest(const std::string& version) const {
    nlohmann::ordered_json manifest;
    // "version" is slotted in right after "pack_id"; the ordered JSON type keeps that position in
    // the output.
    for (const auto& [key, value] : head_.items()) {
        manifest[key] = value;
        if (key == "pack_id") manifest["version"] = version;
    }
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& file : versions_.at(version)) files.push_back(file.entry);
    manifest["files"] = std::move(files);
    return manifest;
}

std::string ModpackService::file_bytes(const std::string& version, const std::string& path) const {
    for (const auto& file : versions_.at(version)) {
        if (file.entry.at("path") == path) return file.bytes;
    }
    return {};
}

void ModpackService::publish(const std::string& version, const std::function<void(nlohmann::ordered_json&)>& edit,
                             const std::string& path) {
    // The edit gets a fresh document, so its changes never reach `head_` or `versions_`. An
    // unknown version throws from `manifest` before anything is replaced.
    nlohmann::ordered_json document = manifest(version);
    if (edit) edit(document);
    server_->site(host_).put_file(path, document.dump(2), "application/json");
}

void ModpackService::fail_manifest(int status, const std::string& path) {
    server_->set_fault(host_, path, Fault::with_status(status));
}

void ModpackService::clear_fault(const std::string& path) { server_->set_fault(host_, path, Fault{}); }

std::uint64_t ModpackService::manifest_requests(const std::string& path) const {
    return server_->request_count(host_, path);
}

std::unique_ptr<Service> make_modpack_service() { return std::make_unique<ModpackService>(); }

std::string ModpackService::address(const std::string& path) const { return "https://" + host_ + path; }

}  // namespace veltra::devserver
