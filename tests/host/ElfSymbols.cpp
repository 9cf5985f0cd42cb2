/*
 * Turns an offset in a 64-bit ELF file into the name of the function that covers it. The first
 * query for a path reads the whole file, gathers the function entries of its symbol tables and
 * sorts them by start address; later queries for that path search the cached list. A name is
 * demangled only once it has been matched.
 */
#include "ElfSymbols.h"

#include <algorithm>
#include <cxxabi.h>
#include <elf.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace klamhost
{
namespace
{
struct Symbol
{
    uint64_t start = 0;
    uint64_t size = 0;
    std::string name;
};

std::vector<Symbol> readSymbols (const std::string& path)
{
    std::vector<Symbol> symbols;
    std::ifstream file (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    if (bytes.size() < sizeof (Elf64_Ehdr))
        return symbols;

    const auto* header = reinterpret_cast<const Elf64_Ehdr*> (bytes.data());

    if (std::string (bytes.data(), 4) != ELFMAG || header->e_ident[EI_CLASS] != ELFCLASS64
        || header->e_shoff + (uint64_t) header->e_shnum * sizeof (Elf64_Shdr) > bytes.size())
        return symbols;

    const auto* sections = reinterpret_cast<const Elf64_Shdr*> (bytes.data() + header->e_shoff);

    for (int i = 0; i < header->e_shnum; ++i)
    {
        const auto& section = sections[i];

        // For a symbol table, sh_link is the index of the section that holds its names, so it has
        // to be a valid section index before it is used.
        if (section.sh_type != SHT_SYMTAB || section.sh_link >= header->e_shnum)
            continue;

        const auto& strings = sections[section.sh_link];

        if (section.sh_offset + section.sh_size > bytes.size() || strings.sh_offset + strings.sh_size > bytes.size())
            continue;

        const auto* entries = reinterpret_cast<const Elf64_Sym*> (bytes.data() + section.sh_offset);
        const auto count = section.sh_size / sizeof (Elf64_Sym);

        for (uint64_t s = 0; s < count; ++s)
        {
            const auto& entry = entries[s];

            if (ELF64_ST_TYPE (entry.st_info) != STT_FUNC || entry.st_value == 0 || entry.st_name >= strings.sh_size)
                continue;

            // The name is copied into a std::string because the file's bytes are freed when this
            // function returns.
            symbols.push_back ({ entry.st_value, entry.st_size, bytes.data() + strings.sh_offset + entry.st_name });
        }
    }

    std::sort (symbols.begin(), symbols.end(), [] (const auto& a, const auto& b) { return a.start < b.start; });
    return symbols;
}

std::string demangled (const std::string& name)
{
    int status = 0;
    std::unique_ptr<char, void (*) (void*)> text (abi::__cxa_demangle (name.c_str(), nullptr, nullptr, &status),
                                                  std::free);
    return status == 0 && text != nullptr ? std::string (text.get()) : name;
}
} // namespace

std::string functionNameAt (const std::string& path, uintptr_t offset)
{
    static std::mutex mutex;
    static std::map<std::string, std::vector<Symbol>> cache;
    const std::lock_guard<std::mutex> lock (mutex);

    auto found = cache.find (path);

    // A file that cannot be read or parsed leaves an empty list in the cache, so it is not opened
    // again and its lookups give an empty string.
    if (found == cache.end())
        found = cache.emplace (path, readSymbols (path)).first;

    const auto& symbols = found->second;
    auto next = std::upper_bound (symbols.begin(), symbols.end(), (uint64_t) offset,
                                  [] (uint64_t value, const Symbol& symbol) { return value < symbol.start; });

    if (next == symbols.begin())
        return {};

    const auto& symbol = *std::prev (next);
    // A function starting at 100 with size 32 covers offsets 100 to 131; offset 132 gives an empty
    // string unless another function starts there. Size 0 counts as 1, so such a symbol matches
    // its start address alone.
    return offset < symbol.start + std::max<uint64_t> (symbol.size, 1) ? demangled (symbol.name) : std::string();
}

} // namespace klamhost
