// vtx-export-names FILE NAME...: gives exported functions of a shared object
// names that no linker accepts.
//
// The connector's entry points carry decorated names with '?' and '@'; every
// ELF linker reads "a@@b" in an object file as symbol a of version b, so the
// library is linked with stand-in names of the same length ('?' and '@'
// written as '_') and this tool then writes each NAME over its stand-in in
// the dynamic string table and rebuilds the symbol hash table, which must be
// the SysV one (link with --hash-style=sysv: the GNU table orders symbols by
// hash).  Every NAME must be found exactly once.  The file is replaced
// through a temporary beside it.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxFile = 64u << 20;

std::string StandIn(std::string name) {
  for (char& c : name)
    if (c == '?' || c == '@') c = '_';
  return name;
}

uint32_t ElfHash(const char* name) {
  uint32_t h = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

bool Inside(const std::vector<char>& f, uint64_t off, uint64_t size) {
  return off <= f.size() && size <= f.size() - off;
}

int Fail(const char* what) {
  std::fprintf(stderr, "vtx-export-names: %s\n", what);
  return 1;
}

int Patch(std::vector<char>& f, int count, char** names) {
  if (f.size() < sizeof(Elf64_Ehdr)) return Fail("not an ELF file");
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return Fail("not a 64-bit ELF file");
  if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
      !Inside(f, eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)))
    return Fail("bad section table");
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  std::memcpy(sh.data(), f.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr* dynsym = nullptr;
  const Elf64_Shdr* hash = nullptr;
  for (const Elf64_Shdr& s : sh) {
    if (s.sh_type == SHT_DYNSYM) dynsym = &s;
    if (s.sh_type == SHT_HASH) hash = &s;
    if (s.sh_type == SHT_GNU_HASH) return Fail("a GNU hash table: link with --hash-style=sysv");
  }
  if (!dynsym || !hash || dynsym->sh_link >= sh.size()) return Fail("no dynamic symbols");
  const Elf64_Shdr& dynstr = sh[dynsym->sh_link];
  if (!Inside(f, dynsym->sh_offset, dynsym->sh_size) ||
      !Inside(f, dynstr.sh_offset, dynstr.sh_size) || !Inside(f, hash->sh_offset, hash->sh_size))
    return Fail("sections outside the file");
  size_t nsym = dynsym->sh_size / sizeof(Elf64_Sym);
  auto symName = [&](size_t i) -> char* {
    Elf64_Sym sym;
    std::memcpy(&sym, f.data() + dynsym->sh_offset + i * sizeof sym, sizeof sym);
    if (sym.st_name >= dynstr.sh_size) return nullptr;
    char* s = f.data() + dynstr.sh_offset + sym.st_name;
    if (!std::memchr(s, 0, dynstr.sh_size - sym.st_name)) return nullptr;
    return s;
  };
  for (int n = 0; n < count; ++n) {
    std::string stand = StandIn(names[n]);
    int found = 0;
    for (size_t i = 1; i < nsym; ++i) {
      char* s = symName(i);
      if (s && stand == s) {
        std::memcpy(s, names[n], stand.size());
        ++found;
      }
    }
    if (found != 1) {
      std::fprintf(stderr, "vtx-export-names: %s found %d times\n", stand.c_str(), found);
      return 1;
    }
  }
  // The SysV table: nbucket, nchain, buckets, chains; kept at its size.
  char* h = f.data() + hash->sh_offset;
  uint32_t nbucket, nchain;
  std::memcpy(&nbucket, h, 4);
  std::memcpy(&nchain, h + 4, 4);
  if (nbucket == 0 || nchain != nsym || (2ull + nbucket + nchain) * 4 > hash->sh_size)
    return Fail("bad hash table");
  std::vector<uint32_t> bucket(nbucket, 0), chain(nchain, 0);
  for (size_t i = 1; i < nsym; ++i) {
    const char* s = symName(i);
    if (!s) return Fail("bad symbol name");
    uint32_t b = ElfHash(s) % nbucket;
    chain[i] = bucket[b];
    bucket[b] = static_cast<uint32_t>(i);
  }
  std::memcpy(h + 8, bucket.data(), nbucket * 4);
  std::memcpy(h + 8 + nbucket * 4, chain.data(), nchain * 4);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: vtx-export-names FILE NAME...");
  std::string path = argv[1];
  std::vector<char> f;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot read the file");
    f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (f.size() > kMaxFile) return Fail("file too large");
  }
  if (int rc = Patch(f, argc - 2, argv + 2); rc != 0) return rc;
  std::string temp = path + ".names.tmp";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return Fail("cannot create the temporary");
  bool ok =
      ::fchmod(fd, 0755) == 0 && ::write(fd, f.data(), f.size()) == static_cast<ssize_t>(f.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return Fail("cannot replace the file");
  }
  return 0;
}
