// A COMMIT that fails and leaves SQLite's transaction open: the registry rolls it back, so that the
// write lock is let go, nothing of the transaction stays and the next write starts clean.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/CZelRegistryTest.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

// SQLite's default file layer with one fault to arm: the next write to a write-ahead log fails
// as busy. A commit in write-ahead-log mode writes the log first, and a busy COMMIT is one that
// SQLite leaves open for the caller to end. Installed as the default layer while it lives; every
// connection that uses it must be closed before it goes.
class CZelBusyLogLayer {
  public:
    CZelBusyLogLayer() : m_base(sqlite3_vfs_find(nullptr)) {
        s_layer = this;
        m_vfs = *m_base;
        m_vfs.zName = "zel-busy-log";
        m_vfs.szOsFile = static_cast<int>(sizeof(CFile)) + m_base->szOsFile;
        m_vfs.xOpen = &open;
        m_valid = sqlite3_vfs_register(&m_vfs, 1) == SQLITE_OK;
    }
    ~CZelBusyLogLayer() {
        sqlite3_vfs_register(m_base, 1);
        sqlite3_vfs_unregister(&m_vfs);
        s_layer = nullptr;
    }
    CZelBusyLogLayer(const CZelBusyLogLayer&) = delete;
    CZelBusyLogLayer& operator=(const CZelBusyLogLayer&) = delete;

    bool valid() const { return m_valid; }
    void failNextLogWrite() { m_failNextLogWrite = true; }
    // Whether the armed fault has been met.
    bool failed() const { return !m_failNextLogWrite; }

  private:
    // Our part of a file, followed by the default layer's own.
    struct CFile {
        sqlite3_file m_base;
        bool m_log;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<CFile*>(file)->real(); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
        auto* ours = reinterpret_cast<CFile*>(file);
        ours->m_base.pMethods = nullptr;
        ours->m_log = (flags & SQLITE_OPEN_WAL) != 0;
        sqlite3_vfs* base = s_layer->m_base;
        const int rc = base->xOpen(base, name, ours->real(), flags, outFlags);
        if (ours->real()->pMethods == nullptr)
            return rc;
        s_layer->m_methods = methodsOver(*ours->real()->pMethods);
        ours->m_base.pMethods = &s_layer->m_methods;
        return rc;
    }

    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        if (reinterpret_cast<CFile*>(file)->m_log && s_layer->m_failNextLogWrite.exchange(false))
            return SQLITE_BUSY;
        return real(file)->pMethods->xWrite(real(file), data, amount, offset);
    }

    // The default layer's methods, each passed the default layer's part of the file; the
    // write of a log goes through write() above.
    static sqlite3_io_methods methodsOver(const sqlite3_io_methods& base) {
        sqlite3_io_methods methods = base;
        methods.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
        methods.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
            return real(f)->pMethods->xRead(real(f), data, amount, offset);
        };
        methods.xWrite = &write;
        methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return real(f)->pMethods->xTruncate(real(f), size);
        };
        methods.xSync = [](sqlite3_file* f, int flags) {
            return real(f)->pMethods->xSync(real(f), flags);
        };
        methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return real(f)->pMethods->xFileSize(real(f), size);
        };
        methods.xLock = [](sqlite3_file* f, int lock) {
            return real(f)->pMethods->xLock(real(f), lock);
        };
        methods.xUnlock = [](sqlite3_file* f, int lock) {
            return real(f)->pMethods->xUnlock(real(f), lock);
        };
        methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        };
        methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        methods.xSectorSize = [](sqlite3_file* f) {
            return real(f)->pMethods->xSectorSize(real(f));
        };
        methods.xDeviceCharacteristics = [](sqlite3_file* f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        if (base.iVersion >= 2) {
            methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend,
                                 void volatile** out) {
                return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
            };
            methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
            };
            methods.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
            methods.xShmUnmap = [](sqlite3_file* f, int remove) {
                return real(f)->pMethods->xShmUnmap(real(f), remove);
            };
        }
        if (base.iVersion >= 3) {
            methods.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
                return real(f)->pMethods->xFetch(real(f), offset, amount, out);
            };
            methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
                return real(f)->pMethods->xUnfetch(real(f), offset, page);
            };
        }
        return methods;
    }

    static inline CZelBusyLogLayer* s_layer = nullptr;
    sqlite3_vfs* const m_base;
    sqlite3_vfs m_vfs{};
    // One table for every file: the default layer gives all its files the same methods.
    sqlite3_io_methods m_methods{};
    std::atomic<bool> m_failNextLogWrite{false};
    bool m_valid = false;
};

class CZelRegistryCommitFailureTest : public CZelRegistryTest {
  protected:
    void SetUp() override { ASSERT_TRUE(m_layer.valid()); }
    // Connections to the layer close before it goes.
    void TearDown() override { srvResetRegistry(); }

    // Whether another connection may take the file's write lock now.
    bool othersMayWrite() {
        auto other = openRawRegistry(m_file);
        if (!other)
            return false;
        sqlite3_busy_timeout(other.get(), 200);
        const int rc = sqlite3_exec(other.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_exec(other.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return rc == SQLITE_OK;
    }

    // Declared first, so that it outlives every connection of the fixture.
    CZelBusyLogLayer m_layer;
    const std::string m_file = m_scratch.file("registry.db");
};

TEST_F(CZelRegistryCommitFailureTest, FailedCommitRollsTheTransactionBack) {
    const struct {
        const char* name;
        bool registryTransaction;
    } rows[] = {
        {"the commit of a registry transaction", true},
        {"the commit of a write on its own", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();
        executeOnFile(m_file, "DELETE FROM class_record; DELETE FROM interface_record;");
        // A fresh connection makes its first write in full, with a COMMIT of its own.
        ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();
        srvHKEY key = openRootKey();
        if (row.registryTransaction) {
            ASSERT_EQ(srvBeginRegistryTransaction(), S_OK) << srvGetLastRegistryError();
            ASSERT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/lost.so",
                                       guidText(kClassA)),
                      S_OK)
                << srvGetLastRegistryError();
            m_layer.failNextLogWrite();
            EXPECT_EQ(srvCommitRegistryTransaction(), SRV_E_REGISTRY_BUSY);
        } else {
            m_layer.failNextLogWrite();
            EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/lost.so",
                                       guidText(kClassA)),
                      SRV_E_REGISTRY_BUSY);
        }
        EXPECT_TRUE(m_layer.failed()) << "the commit wrote no log";
        EXPECT_NE(srvGetLastRegistryError().find(m_file), std::string::npos)
            << srvGetLastRegistryError();

        EXPECT_TRUE(othersMayWrite()) << "the write lock is let go";
        EXPECT_TRUE(queryFile(m_file, "SELECT clsid FROM class_record").empty());
        std::string path;
        EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), SRV_E_NOT_REGISTERED)
            << "nothing of the failed commit is seen by the registry's own reads";
        // The next transaction and the next write on its own start clean and land.
        ASSERT_EQ(srvBeginRegistryTransaction(), S_OK) << srvGetLastRegistryError();
        EXPECT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK)
            << srvGetLastRegistryError();
        ASSERT_EQ(srvCommitRegistryTransaction(), S_OK) << srvGetLastRegistryError();
        EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/kept.so",
                                   guidText(kClassA)),
                  S_OK)
            << srvGetLastRegistryError();
        EXPECT_EQ(queryFile(m_file, "SELECT module_path FROM class_record"),
                  std::vector<std::string>{"/kept.so"});
        EXPECT_EQ(queryFile(m_file, "SELECT count(*) FROM interface_record"),
                  std::vector<std::string>{"1"});
        srvResetRegistry();
    }
}

}  // namespace
}  // namespace zeltest
