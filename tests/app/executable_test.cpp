// What the executable carries: its data exports in the dynamic symbol table, and its
// cursor resource.
#include <elf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// The exported object of that name in a 64-bit ELF file's dynamic symbol table: its
// size and the bytes its address holds in the file (before relocation).
struct DynamicObject {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
};

std::optional<DynamicObject> dynamicObject(const std::vector<std::uint8_t>& file, const std::string& name) {
    if (file.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strtab = section(symtab.sh_link);
        for (std::size_t k = 0; k < symtab.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + symtab.sh_offset + k * sizeof sym, sizeof sym);
            const char* symName = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + sym.st_name);
            if (name != symName || ELF64_ST_TYPE(sym.st_info) != STT_OBJECT || sym.st_shndx == SHN_UNDEF) continue;
            Elf64_Shdr home = section(sym.st_shndx);
            DynamicObject o;
            o.size = sym.st_size;
            if (home.sh_type != SHT_NOBITS) {
                auto offset = home.sh_offset + (sym.st_value - home.sh_addr);
                o.bytes.assign(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset + sym.st_size));
            }
            return o;
        }
    }
    return std::nullopt;
}

TEST(ExecutableTest, DataExportsAreInTheDynamicSymbolTable) {
    std::ifstream in(APP_EXECUTABLE, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    struct Case {
        const char* name;
        std::uint32_t value;
    };
    for (const Case& c : {Case{"D3D12SDKVersion", 611}, Case{"NvOptimusEnablement", 1},
                          Case{"AmdPowerXpressRequestHighPerformance", 1}}) {
        SCOPED_TRACE(c.name);
        auto o = dynamicObject(file, c.name);
        ASSERT_TRUE(o);
        ASSERT_EQ(o->size, 4u);
        std::uint32_t value;
        std::memcpy(&value, o->bytes.data(), 4);
        EXPECT_EQ(value, c.value);
    }
    // A pointer, set by relocation at load; the text it points to is in the file.
    auto path = dynamicObject(file, "D3D12SDKPath");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->size, sizeof(void*));
    const std::string text = ".\\D3D12\\";
    EXPECT_NE(std::search(file.begin(), file.end(), text.begin(), text.end()), file.end());
}

TEST(ExecutableTest, TheCursorGroupIsOneTransparentPixelWithItsHotSpotAtTheOrigin) {
    GBytes* bytes = g_resources_lookup_data("/Corvane_Atelier/cursors/1000", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    ASSERT_NE(bytes, nullptr);
    gsize size = 0;
    auto* d = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    auto u16 = [&](std::size_t at) { return std::uint32_t(d[at] | d[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    ASSERT_GE(size, 6u + 16u + 40u + 4u);
    EXPECT_EQ(u16(2), 2u);  // a cursor
    EXPECT_EQ(u16(4), 1u);  // one image
    EXPECT_EQ(d[6], 1);     // 1 x 1
    EXPECT_EQ(d[7], 1);
    EXPECT_EQ(u16(10), 0u);  // hot spot
    EXPECT_EQ(u16(12), 0u);
    std::uint32_t image = u32(18);
    EXPECT_EQ(u16(image + 14), 32u);       // bits per pixel
    EXPECT_EQ(d[image + 40 + 3], 0);       // alpha of the one pixel
    g_bytes_unref(bytes);
}

}  // namespace
