// Smart pointers to component interfaces: the order of reference calls, ownership transfer and
// which conversions compile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An interface object that logs its reference calls and notes when its count
// reaches 0 (a real object would be gone then). Owned by the test.
class CLoggingObject : public nxIUnknown {
  public:
    explicit CLoggingObject(std::vector<std::string>& log, const char* name)
        : m_log(log), m_name(name) {}
    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override {
        m_log.push_back("AddRef " + m_name);
        return static_cast<unsigned long>(++m_count);
    }
    unsigned long Release() override {
        m_log.push_back("Release " + m_name);
        if (--m_count == 0)
            m_log.push_back(m_name + " reached 0");
        return static_cast<unsigned long>(m_count);
    }

    long m_count = 0;

  private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// A second interface and an object offering both, for conversions that move
// the address.
class IOther : public nxIUnknown {
  public:
    virtual int other() = 0;
};
class CBothObject : public CLoggingObject, public IOther {
  public:
    using CLoggingObject::CLoggingObject;
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        return CLoggingObject::QueryInterface(riid, ppv);
    }
    unsigned long AddRef() override { return CLoggingObject::AddRef(); }
    unsigned long Release() override { return CLoggingObject::Release(); }
    int other() override { return 7; }
};

// Upcasts compile, downcasts and casts between unrelated interfaces do not:
// those need QueryInterface.
static_assert(
    std::is_constructible_v<nxatlCComPtr<nxIUnknown>, const nxatlCComPtr<CLoggingObject>&>);
static_assert(std::is_assignable_v<nxatlCComPtr<nxIUnknown>&, const nxatlCComPtr<CLoggingObject>&>);
static_assert(std::is_constructible_v<nxatlCComPtr<IOther>, const nxatlCComPtr<CBothObject>&>);
static_assert(
    !std::is_constructible_v<nxatlCComPtr<CLoggingObject>, const nxatlCComPtr<nxIUnknown>&>);
static_assert(
    !std::is_assignable_v<nxatlCComPtr<CLoggingObject>&, const nxatlCComPtr<nxIUnknown>&>);
static_assert(!std::is_constructible_v<nxatlCComPtr<IOther>, const nxatlCComPtr<CLoggingObject>&>);
static_assert(!std::is_assignable_v<nxatlCComPtr<IOther>&, const nxatlCComPtr<CLoggingObject>&>);
static_assert(!std::is_constructible_v<nxatlCComPtr<CBothObject>, const nxatlCComPtr<IOther>&>);

class nxatlCComPtrTest : public ::testing::Test {
  protected:
    std::vector<std::string> m_log;
    CLoggingObject m_a{m_log, "a"};
    CLoggingObject m_b{m_log, "b"};
};

// The pointer holds the only reference, so releasing before taking the new
// one would bring the object to 0 on the way.
TEST_F(nxatlCComPtrTest, AssigningThePointerAlreadyHeldTakesBeforeItReleases) {
    nxatlCComPtr<CLoggingObject> p(&m_a);
    const nxatlCComPtr<nxIUnknown> sameAsBase(p);
    nxatlCComPtr<nxIUnknown> base(&m_b);
    base.reset();
    m_log.clear();
    base = p;  // fills base so that the base-class row below reassigns it
    m_log.clear();

    struct Row {
        const char* name;
        void (*assign)(nxatlCComPtr<CLoggingObject>& p, nxatlCComPtr<nxIUnknown>& base);
    };
    const Row rows[] = {
        {"copy",
         [](nxatlCComPtr<CLoggingObject>& q, nxatlCComPtr<nxIUnknown>&) {
             nxatlCComPtr<CLoggingObject>& alias = q;
             q = alias;
         }},
        {"raw pointer",
         [](nxatlCComPtr<CLoggingObject>& q, nxatlCComPtr<nxIUnknown>&) { q = q.get(); }},
        {"converting", [](nxatlCComPtr<CLoggingObject>& q, nxatlCComPtr<nxIUnknown>& b) { b = q; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const long count = m_a.m_count;
        row.assign(p, base);
        EXPECT_THAT(m_log, ElementsAre("AddRef a", "Release a"));
        EXPECT_EQ(m_a.m_count, count);
        EXPECT_EQ(p.get(), &m_a);
        m_log.clear();
    }

    nxatlCComPtr<CLoggingObject>& alias = p;
    p = std::move(alias);
    EXPECT_THAT(m_log, IsEmpty()) << "moving into itself changes nothing";
    EXPECT_EQ(p.get(), &m_a);
}

TEST_F(nxatlCComPtrTest, AssignmentTakesTheNewReferenceThenReleasesTheOld) {
    nxatlCComPtr<CLoggingObject> p(&m_a);
    nxatlCComPtr<CLoggingObject> q(&m_b);
    m_log.clear();
    p = q;
    EXPECT_THAT(m_log, ElementsAre("AddRef b", "Release a", "a reached 0"));
    EXPECT_EQ(p.get(), &m_b);
    EXPECT_EQ(m_b.m_count, 2);

    m_log.clear();
    p = nullptr;
    EXPECT_THAT(m_log, ElementsAre("Release b"));
    EXPECT_FALSE(p);
}

TEST_F(nxatlCComPtrTest, AttachDetachAndReceiveMoveOwnershipWithoutCountCalls) {
    m_a.m_count = 1;  // a reference the test owns and hands over
    nxatlCComPtr<CLoggingObject> p;
    p.attach(&m_a);
    EXPECT_THAT(m_log, IsEmpty()) << "attach takes the reference over";
    EXPECT_EQ(p.get(), &m_a);

    m_b.m_count = 1;
    p.attach(&m_b);
    EXPECT_THAT(m_log, ElementsAre("Release a", "a reached 0")) << "the old one is released";

    m_log.clear();
    CLoggingObject* handed = p.detach();
    EXPECT_EQ(handed, &m_b);
    EXPECT_FALSE(p);
    EXPECT_THAT(m_log, IsEmpty()) << "detach hands the reference over";
    EXPECT_EQ(m_b.m_count, 1);

    // receive: the current reference goes, and the callee fills the pointer.
    p.attach(handed);
    CLoggingObject** out = p.receive();
    EXPECT_THAT(m_log, ElementsAre("Release b", "b reached 0"));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(*out, nullptr);
    m_a.m_count = 1;
    *out = &m_a;  // as a callee would, with a reference of its own
    EXPECT_EQ(p.get(), &m_a);
    m_log.clear();
    p.reset();
    EXPECT_THAT(m_log, ElementsAre("Release a", "a reached 0"));
}

TEST_F(nxatlCComPtrTest, CopiesAndConversionsCountOnTheOneObject) {
    std::vector<std::string> log;
    CBothObject both(log, "both");
    {
        nxatlCComPtr<CBothObject> p(&both);
        nxatlCComPtr<IOther> other(p);
        nxatlCComPtr<CLoggingObject> first;
        first = p;
        EXPECT_EQ(static_cast<void*>(other.get()), static_cast<void*>(static_cast<IOther*>(&both)));
        EXPECT_EQ(other->other(), 7);
        EXPECT_EQ(both.m_count, 3);
        nxatlCComPtr<IOther> moved(std::move(other));
        EXPECT_FALSE(other);
        EXPECT_EQ(both.m_count, 3) << "a move takes no reference";
    }
    EXPECT_EQ(both.m_count, 0);
    EXPECT_EQ(log.back(), "both reached 0");

    const nxatlCComPtr<CLoggingObject> null;
    const nxatlCComPtr<CLoggingObject> copyOfNull(null);
    EXPECT_FALSE(copyOfNull);
}

}  // namespace
