// The add-ons catalog of the content server (appearance-catalog.json) with its pictures, the
// author pages its "source" links lead to, and each item's file on its author page. The
// catalog covers every kind and category, the built-in totem pack's id, the ids the
// compatibility hints name, long titles and an "Автор: " line; its pictures are PNGs (one
// 160×90), a JPEG, an HTML page and a missing one. With a state folder, the item files and a
// few refused archives are also written to <state>/addons for trying imports by hand.

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "devserver/server.h"
#include "devserver/services/modpack.h"
#include "devserver/state_file.h"
#include "devserver/zip_builder.h"

namespace veltra::devserver {
namespace {

// The site that install fills and the "source" links it writes both take their host from here, so
// the links lead to pages of that same site.
std::string content_host() { return content_server_host(); }

// The most significant byte goes first, as PNG wants for its lengths, dimensions and checksums:
// 160 is appended as 00 00 00 A0.
void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

/// An RGB PNG of one colour with a lighter diagonal band.
std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
    // The uncompressed picture data: each row is one filter byte and then three bytes per pixel,
    // so a 16×16 picture takes 16 × (1 + 48) = 784 bytes.
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Filter type 0 means the row's bytes are stored as they are; without this byte a decoder
        // would take the first red value for the filter.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            // x + y is the same along a diagonal, so this marks a stripe 8 pixels wide in every
            // 40. A 16×16 picture reaches only x + y = 30 and so shows just the one stripe in its
            // corner.
            const bool band = (x + y) % 40 < 8;
            for (int shift = 16; shift >= 0; shift -= 8) {
                const unsigned c = (rgb >> shift) & 0xFF;
                // The lighter value is held at 255, since a larger one would wrap in the byte and
                // come out dark: 224 + 60 = 284 would be stored as 28.
                raw += static_cast<char>(band ? std::min(255u, c + 60) : c);
            }
        }
    }
    // compressBound gives the largest size the packed data can take, so compress2 has room enough;
    // it then writes the true length back into packed_size, to which the string is cut.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);
    std::string png = "\x89PNG\r\n\x1A\n";
    // Appends one chunk to `png`. The length counts the data alone, while the CRC covers the four
    // letters of the kind as well, so IEND has length 0 and still a CRC.
    const auto chunk = [&](const char* kind, const std::string& data) {
        put_be32(png, static_cast<std::uint32_t>(data.size()));
        const std::string body = kind + data;
        png += body;
        put_be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string header;
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods 0. The
    // length 5 is given because the literal would otherwise end at its first zero byte, leaving
    // IHDR short of its 13 bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return png;
}

// One row of the catalog. `kind` also chooses the archive layout in item_file and `image` the
// picture that install serves. `id` forms the page's folder and the picture's path, and `filename`
// names the copy in the state folder, so both must differ from row to row.
struct Item {
    const char* id;
    const char* title;
    const char* kind;
    const char* category;
    bool recommended;
    const char* filename;
    const char* author;  // "" for none
    const char* image;   // "png", "wide", "jpeg", "html", "missing" or "" for none
};

// The catalog lists the items in this order. Picture colours are derived row by row, so a row put
// in the middle changes the colours of the pictures after it.
constexpr Item kItems[] = {
    {"totem-dorvask", "Тотем Dorvask", "resource", "textures", true, "Totem_Dorvask.zip", "Veltra", "wide"},
    {"fresh-animations", "Fresh Animations", "resource", "animations", true, "FreshAnimations.zip", "FreshLX", "png"},
    {"fresh-animations-extensions", "Fresh Animations: Extensions", "resource", "animations", false, "FA_Extensions.zip", "FreshLX", "png"},
    {"shrimps-immersive-interfaces", "Shrimp's Immersive Interfaces", "resource", "textures", false, "Immersive_Interfaces.zip", "Shrimp", "png"},
    {"pinkus-pink-gui-pack", "Pinkus Pink GUI Pack", "resource", "textures", false, "Pinkus_GUI.zip", "", "png"},
    {"3dplus", "3D Plus", "resource", "textures", true, "3DPlus.zip", "Rayzs", "jpeg"},
    {"actually-3d-plants", "Actually 3D Flowers & Plants", "resource", "textures", false, "Actually3D.zip", "", "html"},
    {"better-leaves", "Better Leaves", "resource", "textures", false, "BetterLeaves.zip", "Motschen", "missing"},
    {"fast-better-grass", "Fast Better Grass", "resource", "optimization", false, "FastBetterGrass.zip", "", ""},
    {"very-long-title", "Очень длинное название ресурспака, что не помещается в строку", "resource", "textures", false, "LongTitle.zip", "Кто-то с очень длинным именем автора", "png"},
    {"xali-enchanted-books", "Xali's Enchanted Books", "resource", "textures", false, "XaliBooks.zip", "Xali", "png"},
    {"complementary-reimagined", "Complementary Reimagined", "shader", "textures", true, "ComplementaryReimagined.zip", "EminGT", "png"},
    {"bsl-shaders", "BSL Shaders", "shader", "textures", false, "BSL.zip", "capttatsu", "png"},
    {"makeup-ultra-fast", "MakeUp Ultra Fast", "shader", "optimization", true, "MakeUpUltraFast.zip", "XavierFST", "png"},
    {"solas-shader", "Solas Shader", "shader", "animations", false, "Solas.zip", "", "png"},
    {"sildurs-vibrant", "Sildur's Vibrant Shaders", "shader", "textures", false, "SildursVibrant.zip", "Sildur", ""},
    {"embeddium", "Embeddium", "mod", "optimization", true, "embeddium.jar", "FiniteReality", "png"},
    {"ferritecore", "FerriteCore", "mod", "optimization", false, "ferritecore.jar", "malte0811", "png"},
    {"vivecraft", "Vivecraft", "mod", "vr", false, "vivecraft.jar", "Vivecraft team", "png"},
    {"mc-vr-tweaks", "VR Tweaks", "mod", "vr", false, "vrtweaks.jar", "", ""},
    {"not-enough-animations", "Not Enough Animations", "mod", "animations", true, "notenoughanimations.jar", "tr7zw", "png"},
    {"jei", "Just Enough Items", "mod", "other", false, "jei.jar", "mezz", "png"},
    {"mouse-tweaks", "Mouse Tweaks", "mod", "other", false, "MouseTweaks.jar", "", "png"},
    {"appleskin", "AppleSkin", "mod", "textures", false, "appleskin.jar", "squeek502", "png"},
    {"continuity", "Continuity", "resource", "textures", false, "Continuity.zip", "PepperCode1", "png"},
};

// Builds the smallest archive with the layout of the item's kind. Any kind other than "shader" and
// "mod" gets a resource pack.
std::string item_file(const Item& item) {
    const std::string kind = item.kind;
    if (kind == "shader") return build_zip({{"shaders/final.fsh", "void main() {}\n"}, {"shaders/gbuffers_basic.vsh", "void main() {}\n"}});
    if (kind == "mod") {
        return build_zip({{"META-INF/neoforge.mods.toml",
                           std::string("modLoader=\"javafml\"\n[[mods]]\nmodId=\"") + item.id + "\"\nversion=\"1.0\"\n"}});
    }
    // The title goes into the JSON text as it stands, without escaping, so a title in kItems must
    // hold no double quote or backslash.
    return build_zip({{"pack.mcmeta", std::string(R"({"pack":{"pack_format":34,"description":")") + item.title + "\"}}"},
                      {"assets/minecraft/textures/block/stone.png", make_png(16, 16, 0x808080)}});
}

class AddonsService final : public Service {
public:
    std::string_view name() const override { return "addons"; }

    // One pass over kItems builds the catalog entry, the picture, the page and the download of
    // each item, and collects the files for the state folder. The catalog itself is served after
    // the loop, when its list is complete.
    Result<void, std::string> install(Server& server, const ServiceContext& context) override {
        Site& site = server.site(content_host());
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        std::uint32_t colour = 0x3D2E7C;
        // Written to <state>/addons, by name.
        std::vector<std::pair<std::string, std::string>> state_files;
        for (const Item& item : kItems) {
            // The folder's address is the author page itself, and with the file name added it is
            // the download's address.
            const std::string folder = std::string("/addons/") + item.id + "/";
            const std::string author = item.author;
            // An item without an author gets no author line at all, not an empty one.
            const std::string description =
                (author.empty() ? std::string() : "Автор: " + author + "\n") + "Дополнение «" + item.title + "» для Minecraft 1.21.1.";
            nlohmann::ordered_json entry = {{"id", item.id},         {"title", item.title},
                                            {"description", description}, {"source", "https://" + content_host() + folder},
                                            {"kind", item.kind},     {"recommended", item.recommended},
                                            {"filename", item.filename}, {"category", item.category}};
            const std::string image = item.image;
            // Steps to the next 24-bit colour: the start value 0x3D2E7C gives 0xCB7FBF for the
            // first row. The step is taken for rows without a picture too, so a colour depends on
            // the row's place and not on the `image` values before it.
            colour = (colour * 7 + 0x1F3A5B) & 0xFFFFFF;
            // With "" the entry has no "image" member, unlike "missing", whose entry names an
            // address where nothing is put.
            if (!image.empty()) {
                const std::string path = "/appearance-images/" + std::string(item.id) + (image == "jpeg" ? ".jpg" : image == "html" ? ".html" : ".png");
                entry["image"] = path;
                if (image == "png" || image == "wide") {
                    site.put_file(path, image == "wide" ? make_png(160, 90, colour) : make_png(64, 64, colour), "image/png");
                } else if (image == "jpeg") {
                    // The start of a JPEG with its JFIF mark, followed by filler and no picture
                    // data. The length 11 keeps the zero bytes inside the literal and at its end.
                    site.put_file(path, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(64, '\x11'), "image/jpeg");
                } else if (image == "html") {
                    site.put_file(path, "<html><body>Не картинка</body></html>", "text/html");
                }  // "missing": the address answers 404
            }
            items.push_back(std::move(entry));
            // The archive is built once, so the download and the copy in the state folder have the
            // same bytes.
            const std::string file = item_file(item);
            site.put_download(folder + item.filename, file, "application/zip");
            site.put_file(folder, "<html><body><h1>" + std::string(item.title) + "</h1><a href=\"" + folder + item.filename +
                                      "\">Скачать " + item.filename + "</a></body></html>",
                          "text/html; charset=utf-8");
            state_files.emplace_back(item.filename, file);
        }
        const nlohmann::ordered_json catalog = {{"format", 1}, {"items", items}};
        site.put_file("/appearance-catalog.json", catalog.dump(2), "application/json");
        if (context.state_dir.empty()) return {};
        // These three are in no catalog entry and are not served. The first is plain text named
        // .zip; the other two are real archives without a pack.mcmeta, the last with a shader's
        // layout.
        state_files.emplace_back("refused-not-a-zip.zip", "это не архив");
        state_files.emplace_back("refused-no-mcmeta.zip",
                                 build_zip({{"assets/minecraft/textures/a.png", "x"}}));
        state_files.emplace_back("refused-shader-as-pack.zip",
                                 build_zip({{"shaders/final.fsh", "x"}}));
        return write_fresh_state_files(context.state_dir, "addons", state_files, "add-on file");
    }
};

}  // namespace

std::unique_ptr<Service> make_addons_service() { return std::make_unique<AddonsService>(); }

}  // namespace veltra::devserver
