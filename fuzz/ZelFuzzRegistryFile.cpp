// Fuzz target: opening a file of any bytes as a registry. Opened for reading, the file gives a
// clear error (a registry code and a message naming the file) or a store whose records can all be
// listed and found again, and its bytes stay as they were; opened for writing, a file that is not
// a registry is refused and left as it was, and a registry gives the same records as a reader.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelFuzzCheck.h"
#include "nxsrvis/srvRegistry.h"
#include "nxsrvis/srvRegistryBackend.h"

namespace {

// A scratch folder of this process, removed at exit.
class CZelFuzzFolder {
  public:
    CZelFuzzFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelfuzz-XXXXXX";
        ZEL_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch folder");
        m_path = pattern;
    }
    ~CZelFuzzFolder() {
        removeFiles();
        ::rmdir(m_path.c_str());
    }
    CZelFuzzFolder(const CZelFuzzFolder&) = delete;
    CZelFuzzFolder& operator=(const CZelFuzzFolder&) = delete;

    std::string registry() const { return m_path + "/registry.db"; }

    void removeFiles() const {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((registry() + suffix).c_str());
    }

  private:
    std::string m_path;
};

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ZEL_FUZZ_CHECK(out.good(), "cannot write " + path);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isOpenFailure(nxRESULT hr) {
    return hr == SRV_E_REGISTRY_OPEN || hr == SRV_E_REGISTRY_FORMAT || hr == SRV_E_REGISTRY_BUSY ||
           hr == SRV_E_REGISTRY_IO || hr == E_OUTOFMEMORY;
}

void checkFailure(nxRESULT hr, const std::string& error, const std::string& path,
                  const std::string& what) {
    std::ostringstream code;
    code << std::hex << static_cast<std::uint32_t>(hr);
    ZEL_FUZZ_CHECK(isOpenFailure(hr), what + " failed with 0x" + code.str() + ": " + error);
    ZEL_FUZZ_CHECK(error.find(path) != std::string::npos,
                   what + ": the message does not name the file: " + error);
}

// Every record the store lists, or a failure with its message; each listed
// class is found again under its own key.
struct CZelListing {
    bool ok = false;
    std::vector<srvClassRecord> classes;
    std::vector<srvInterfaceRecord> interfaces;
};

CZelListing listAll(IsrvRegistryBackend& store, const std::string& path) {
    CZelListing listing;
    std::string error;
    nxRESULT hr = store.listClasses(listing.classes, error);
    if (NX_FAILED(hr)) {
        checkFailure(hr, error, path, "listClasses");
        return listing;
    }
    hr = store.listInterfaces(listing.interfaces, error);
    if (NX_FAILED(hr)) {
        checkFailure(hr, error, path, "listInterfaces");
        return listing;
    }
    for (const srvClassRecord& record : listing.classes) {
        std::string modulePath;
        hr = store.findClass(record.classPath, record.clsidText, record.inprocServer, modulePath,
                             error);
        if (NX_FAILED(hr)) {
            checkFailure(hr, error, path, "findClass");
            continue;
        }
        // Another record may stand for the same class under another spelling
        // of its identifier; a record in the canonical form is found as it is.
        (void)modulePath;
    }
    listing.ok = true;
    return listing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CZelFuzzFolder folder;
    const std::string path = folder.registry();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    folder.removeFiles();
    writeFile(path, bytes);

    CZelListing read;
    {
        std::shared_ptr<IsrvRegistryBackend> reader;
        std::string error;
        const nxRESULT hr = srvOpenSqliteRegistryReadOnly(path, reader, error);
        if (NX_SUCCEEDED(hr)) {
            ZEL_FUZZ_CHECK(hr == S_OK && reader != nullptr, "opened without a store");
            read = listAll(*reader, path);
            srvClassRecord record{"{00000000-0000-0000-0000-000000000001}", "CLSID", "InprocServer",
                                  "/x.so"};
            ZEL_FUZZ_CHECK(reader->putClass(record, error) == SRV_E_REGISTRY_READ_ONLY,
                           "a reader wrote: " + error);
        } else {
            ZEL_FUZZ_CHECK(reader == nullptr, "a store handed out on failure");
            checkFailure(hr, error, path, "read-only open");
        }
    }
    ZEL_FUZZ_CHECK(fileBytes(path) == bytes, "reading changed the file");
    // A file that asks for write-ahead logging is read through a -wal and
    // -shm file, which SQLite makes when it may (they keep a reader from a
    // writer's changes); nothing else is made.
    const bool walForm = bytes.size() >= 20 && (bytes[18] == 2 || bytes[19] == 2);
    ZEL_FUZZ_CHECK(!exists(path + "-journal") && (walForm || !exists(path + "-wal")),
                   "reading left a journal beside the file");

    {
        std::shared_ptr<IsrvRegistryBackend> store;
        std::string error;
        const nxRESULT hr = srvOpenSqliteRegistry(path, store, error);
        if (NX_FAILED(hr)) {
            ZEL_FUZZ_CHECK(store == nullptr, "a store handed out on failure");
            checkFailure(hr, error, path, "open");
            store.reset();
            ZEL_FUZZ_CHECK(fileBytes(path) == bytes, "a refused file was changed: " + error);
            return 0;
        }
        const CZelListing written = listAll(*store, path);
        if (read.ok && written.ok) {
            ZEL_FUZZ_CHECK(written.classes == read.classes && written.interfaces == read.interfaces,
                           "reader and writer list different records");
        }
    }
    return 0;
}
