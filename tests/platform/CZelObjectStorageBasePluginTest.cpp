// The storage-plugin base class through a small subclass, with real and mocked framework objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "support/ZelFrameworkMocks.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"

namespace {

using nxzel::CZelException;
using nxzel::CZelNameValue;
using nxzel::CZelString;
using nxzel::IZelObject;
using testing::_;
using testing::Return;
using testing::StrictMock;
using testing::Throw;
using veskx::CObj;
using veskx::CVeskxException;
using zeltest::refTo;

// Opens the protected operations; the plugin operations themselves are not
// under test here.
class CTestStoragePlugin : public nxzel::CZelObjectStorageBasePlugin {
  public:
    // The output is cleared even though every interface is refused, which is what callers of
    // QueryInterface rely on.
    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the plugin is a plain member of the fixture. Its lifetime
    // follows the fixture, and Release must never delete it.
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    int getObject(const CObj&, nxzel::CZelVirtualObjectInfo*&, nxatlCComPtr<IZelObject>&,
                  unsigned long&, CZelString&, CZelString&, CZelString&) override {
        return E_FAIL;
    }
    int updateObject(const nxatlCComPtr<IZelObject>&, unsigned long&, CZelString&, CZelString&,
                     CZelString&) override {
        return E_FAIL;
    }
    int deleteObject(const CObj&, unsigned long&, CZelString&, CZelString&, CZelString&) override {
        return E_FAIL;
    }

    using CZelObjectStorageBasePlugin::m_pZelContext;
    using CZelObjectStorageBasePlugin::m_pZelFramework;
    using CZelObjectStorageBasePlugin::m_pZelStoreRef;
    using CZelObjectStorageBasePlugin::removeObject;
    using CZelObjectStorageBasePlugin::setDetailsProperties;
    using CZelObjectStorageBasePlugin::Veskx2Zel;
    using CZelObjectStorageBasePlugin::Zel2Veskx;
};

// The order of the attributes matters: tests expect the fields as name, then age, and the
// attribute list as "name,age".
CObj person() {
    CObj obj("Person", "42");
    obj.setAttribute("name", "Ada");
    obj.setAttribute("age", "36");
    return obj;
}

// The mocks throw these two shared exceptions. Expected report texts are taken from the same
// objects, so the tests do not repeat the format of an exception's text.
const CZelException kZelError(nxzel::eZelStoreFailure, "ZEL_STORE_FAILURE", "disk full",
                              "test/source", 12, nullptr);
const CVeskxException kVeskxError(veskx::eVeskxBadValue, "bad value");

// The reporting arguments start with values that a success must not touch.
struct CReport {
    unsigned long code = 77;
    CZelString text = "untouched";
};

// expected is the exact text, or a part of it when it starts with '~'.
void expectReportText(const CZelString& text, const std::string& expected) {
    // "~no store" looks for "no store" anywhere in the text. An empty expected text is fine too:
    // index 0 of an empty std::string reads as a null character, so the exact comparison is used.
    if (expected[0] == '~') {
        EXPECT_THAT(text.str(), testing::HasSubstr(expected.substr(1)));
    } else {
        EXPECT_EQ(text.str(), expected);
    }
}

class CZelObjectStorageBasePluginTest : public testing::Test {
  protected:
    // The conversion memory is reached through free functions and does not belong to a plugin
    // object. Clearing it before and after each test keeps one test's conversions out of another's
    // measurement of held memory.
    void SetUp() override { nxzel::Nxzel2VeskxClearMemory(); }
    void TearDown() override { nxzel::Nxzel2VeskxClearMemory(); }

    // Keeps the store in m_store as well, so that tests can fill and inspect what the plugin
    // reaches only through its framework. A failed ASSERT_EQ leaves this helper but not the
    // calling test.
    void attachRealFramework() {
        m_store = nxzel::CreateZelMemoryStore();
        ASSERT_EQ(m_plugin.setZelFramework(nxzel::CreateZelFramework(m_store)), S_OK);
    }

    CTestStoragePlugin m_plugin;
    nxatlCComPtr<nxzel::IZelObjectStore> m_store;
};

TEST_F(CZelObjectStorageBasePluginTest, FrameworkHandOverKeepsOneReferenceOnEachOfTheThree) {
    // The mocks live on the stack and expose their reference count through refs(), which is how
    // the test sees what the plugin holds. Being strict, the framework and store reference mocks
    // also fail on any call not announced here.
    StrictMock<zeltest::MockZelFramework> framework;
    zeltest::CZelFakeUnknown context;
    StrictMock<zeltest::MockZelObjectStoreRef> storeRef;
    // Two calls, because each hand-over asks the framework once for its context and once for its
    // store reference.
    EXPECT_CALL(framework, getContext()).Times(2).WillRepeatedly(refTo<nxIUnknown>(context));
    EXPECT_CALL(framework, getStoreRef())
        .Times(2)
        .WillRepeatedly(refTo<nxzel::IZelObjectStoreRef>(storeRef));
    {
        // The local pointer lives in an inner block so that its own reference is gone before the
        // counts are checked; otherwise the framework would show 2 instead of 1.
        nxatlCComPtr<nxzel::IZelFramework> ref(&framework);
        EXPECT_EQ(m_plugin.setZelFramework(ref), S_OK);
        EXPECT_EQ(m_plugin.setZelFramework(ref), S_OK) << "a second hand-over replaces the first";
    }
    EXPECT_EQ(m_plugin.m_pZelFramework.get(), &framework);
    EXPECT_EQ(m_plugin.m_pZelContext.get(), &context);
    EXPECT_EQ(m_plugin.m_pZelStoreRef.get(), &storeRef);
    // A count of 1 after two hand-overs shows that the references from the first were released
    // when the second replaced them.
    EXPECT_EQ(framework.refs(), 1);
    EXPECT_EQ(context.refs(), 1);
    EXPECT_EQ(storeRef.refs(), 1);

    // A null framework is reported with E_POINTER, yet the call still takes effect: it drops all
    // three held pointers. Other tests use this to detach the plugin.
    EXPECT_EQ(m_plugin.setZelFramework(nxatlCComPtr<nxzel::IZelFramework>()), E_POINTER);
    EXPECT_FALSE(m_plugin.m_pZelFramework);
    EXPECT_FALSE(m_plugin.m_pZelContext);
    EXPECT_FALSE(m_plugin.m_pZelStoreRef);
    EXPECT_EQ(framework.refs(), 0);
    EXPECT_EQ(context.refs(), 0);
    EXPECT_EQ(storeRef.refs(), 0);
}

TEST_F(CZelObjectStorageBasePluginTest, FrameworkThatThrowsDuringHandOverChangesNothing) {
    // A working framework is attached first, so that there is an earlier state which the failed
    // hand-over has to preserve.
    attachRealFramework();
    nxzel::IZelFramework* before = m_plugin.m_pZelFramework.get();
    StrictMock<zeltest::MockZelFramework> framework;
    zeltest::CZelFakeUnknown context;
    EXPECT_CALL(framework, getContext()).WillOnce(refTo<nxIUnknown>(context));
    // The context has already been handed out when this throws, so the plugin is left with one
    // reference that it must give back. The check on context.refs() below covers that.
    EXPECT_CALL(framework, getStoreRef()).WillOnce(Throw(kZelError));
    // The smart pointer is a temporary that ends with this statement, so a later count of 0 shows
    // that the plugin kept no reference of its own.
    EXPECT_THROW(m_plugin.setZelFramework(nxatlCComPtr<nxzel::IZelFramework>(&framework)),
                 CZelException);
    EXPECT_EQ(m_plugin.m_pZelFramework.get(), before);
    EXPECT_EQ(framework.refs(), 0);
    EXPECT_EQ(context.refs(), 0);
}

TEST_F(CZelObjectStorageBasePluginTest, Veskx2ZelMakesTheFrameworkObjectOfTheStoredObject) {
    attachRealFramework();
    CReport report;
    nxatlCComPtr<IZelObject> result;
    ASSERT_EQ(m_plugin.Veskx2Zel(result, person(), report.code, report.text), S_OK);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getClassName(), "Person");
    EXPECT_THAT(result->getFields(),
                testing::ElementsAre(CZelNameValue{"name", "Ada"}, CZelNameValue{"age", "36"}));
    // Class and id become meta information, followed by "attributes", which joins the attribute
    // names with commas in their order: name and age give "name,age".
    EXPECT_THAT(result->getMetaInfos(),
                testing::ElementsAre(CZelNameValue{"class", "Person"}, CZelNameValue{"id", "42"},
                                     CZelNameValue{"attributes", "name,age"}));
    EXPECT_EQ(report.code, 77u);
    EXPECT_EQ(report.text, "untouched");
}

TEST_F(CZelObjectStorageBasePluginTest, Veskx2ZelFailuresReportAndLeaveTheResult) {
    StrictMock<zeltest::MockZelFramework> framework;
    StrictMock<zeltest::MockZelObject> object;
    // The field expect sets up the mock calls of one row and runs only after the framework has
    // been attached. Attaching makes calls of its own, which are announced separately in the loop.
    struct Case {
        const char* what;
        bool attach;
        std::function<void()> expect;
        int result;
        unsigned long code;
        std::string text;
    };
    // Without a framework the result is E_POINTER with kZelErrNoFramework. Once creation has been
    // tried, every failure becomes E_FAIL with kZelErrReadConversion, whether it was an exception
    // of either type or an empty object.
    const Case cases[] = {
        {"no framework", false, [] {}, E_POINTER, nxzel::kZelErrNoFramework, "~no framework"},
        {"creation throws a framework exception", true,
         [&] {
             EXPECT_CALL(framework, createObject(CZelString("Person"))).WillOnce(Throw(kZelError));
         },
         E_FAIL, nxzel::kZelErrReadConversion, kZelError.getFullDataAsString()},
        {"creation gives no object", true,
         [&] {
             EXPECT_CALL(framework, createObject(_)).WillOnce(Return(nxatlCComPtr<IZelObject>()));
         },
         E_FAIL, nxzel::kZelErrReadConversion, "~class=Person id=42"},
        {"filling throws a management-object exception", true,
         [&] {
             // The object mock is strict and expects just this one call, so the first attribute
             // has to be set before any meta information, and nothing more may be set after the
             // exception.
             EXPECT_CALL(framework, createObject(_)).WillOnce(refTo<IZelObject>(object));
             EXPECT_CALL(object, setField(CZelString("name"), CZelString("Ada")))
                 .WillOnce(Throw(kVeskxError));
         },
         E_FAIL, nxzel::kZelErrReadConversion, kVeskxError.ToString().str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.attach) {
            // Both pointers are empty on purpose: the hand-over still answers S_OK, and the
            // conversion gets by with the framework alone.
            EXPECT_CALL(framework, getContext()).WillOnce(Return(nxatlCComPtr<nxIUnknown>()));
            EXPECT_CALL(framework, getStoreRef())
                .WillOnce(Return(nxatlCComPtr<nxzel::IZelObjectStoreRef>()));
            ASSERT_EQ(m_plugin.setZelFramework(nxatlCComPtr<nxzel::IZelFramework>(&framework)),
                      S_OK);
        } else {
            // The answer is not checked because a null framework gives E_POINTER by design; the
            // call only makes sure that nothing is attached.
            m_plugin.setZelFramework(nxatlCComPtr<nxzel::IZelFramework>());
        }
        c.expect();
        // The result starts with an unrelated object instead of an empty pointer, so a failure
        // that clears the result is noticed as well as one that replaces it.
        nxatlCComPtr<IZelObject> sentinel = nxzel::CreateZelFrameworkObject("Sentinel");
        nxatlCComPtr<IZelObject> result = sentinel;
        CReport report;
        EXPECT_EQ(m_plugin.Veskx2Zel(result, person(), report.code, report.text), c.result);
        EXPECT_EQ(result.get(), sentinel.get()) << "result left as it was";
        EXPECT_EQ(report.code, c.code);
        expectReportText(report.text, c.text);
        EXPECT_EQ(object.refs(), 0) << "the half-made object was released";
        // Checks the expected calls of this row now and removes them, so that a missing call is
        // reported under the right trace and no expectation carries over to the next row.
        testing::Mock::VerifyAndClearExpectations(&framework);
        testing::Mock::VerifyAndClearExpectations(&object);
    }
    // The mock framework is local to this test while the plugin belongs to the fixture and lives
    // longer. Detaching here makes the plugin release its reference while the mock still exists.
    m_plugin.setZelFramework(nxatlCComPtr<nxzel::IZelFramework>());
}

// Replacement read conversions for the seam test: each shows what Veskx2Zel
// does with a conversion's outcome.
int conversionGivingTwo(nxzel::IZelFramework& framework, const CObj& source,
                        nxatlCComPtr<IZelObject>& result, unsigned long& code, CZelString& text) {
    // The default conversion does the real work, so result holds a complete object and the unusual
    // return value is the only difference from an ordinary success.
    EXPECT_EQ(nxzel::CZelObjectStorageBasePlugin::defaultReadConversion(framework, source, result,
                                                                        code, text),
              S_OK);
    return 2;
}
// Reports a failure without an exception. Its return value, code and text have to come out of
// Veskx2Zel unchanged, not replaced by E_FAIL and kZelErrReadConversion.
int conversionFailing(nxzel::IZelFramework&, const CObj&, nxatlCComPtr<IZelObject>&,
                      unsigned long& code, CZelString& text) {
    code = 4711;
    text = "own failure";
    return E_UNEXPECTED;
}
// Leaves the reporting arguments alone, so the code and text seen by the caller have to come from
// Veskx2Zel's handling of the exception.
int conversionThrowingZel(nxzel::IZelFramework&, const CObj&, nxatlCComPtr<IZelObject>&,
                          unsigned long&, CZelString&) {
    throw kZelError;
}
int conversionThrowingVeskx(nxzel::IZelFramework&, const CObj&, nxatlCComPtr<IZelObject>&,
                            unsigned long&, CZelString&) {
    throw kVeskxError;
}

TEST_F(CZelObjectStorageBasePluginTest, ReplacedReadConversionGivesVeskx2ZelItsOutcome) {
    using Conversion = nxzel::CZelObjectStorageBasePlugin::CZelReadConversion;
    attachRealFramework();
    // The field filled tells whether a result object is expected. It is separate from the return
    // value because a positive code such as 2 still comes with an object.
    struct Case {
        const char* what;
        Conversion conversion;
        int result;
        bool filled;
        unsigned long code;
        std::string text;
    };
    const Case cases[] = {
        {"a positive code", &conversionGivingTwo, 2, true, 77, "untouched"},
        {"a failure code of its own", &conversionFailing, E_UNEXPECTED, false, 4711, "own failure"},
        {"a framework exception", &conversionThrowingZel, E_FAIL, false,
         nxzel::kZelErrReadConversion, kZelError.getFullDataAsString()},
        {"a management-object exception", &conversionThrowingVeskx, E_FAIL, false,
         nxzel::kZelErrReadConversion, kVeskxError.ToString().str()},
        {"nullptr, the default again", nullptr, S_OK, true, 77, "untouched"},
    };
    // The conversion is static and so shared by all plugin objects. Setting one returns the one it
    // replaces, which makes this call both a reset and a check that none was installed.
    const Conversion original = nxzel::CZelObjectStorageBasePlugin::setReadConversion(nullptr);
    EXPECT_EQ(original, nullptr) << "no test leaves a conversion behind";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer nullptr shows that the previous row took its conversion away again.
        EXPECT_EQ(nxzel::CZelObjectStorageBasePlugin::setReadConversion(c.conversion), nullptr);
        CReport report;
        nxatlCComPtr<IZelObject> result;
        EXPECT_EQ(m_plugin.Veskx2Zel(result, person(), report.code, report.text), c.result);
        EXPECT_EQ(static_cast<bool>(result), c.filled);
        if (result) {
            EXPECT_EQ(result->getField("name"), "Ada");
        }
        EXPECT_EQ(report.code, c.code);
        EXPECT_EQ(report.text.str(), c.text);
        // Resets the shared conversion and checks the returned pointer in one call. The checks
        // above are non-fatal, so a mismatch in one of them does not skip this reset.
        EXPECT_EQ(nxzel::CZelObjectStorageBasePlugin::setReadConversion(nullptr), c.conversion)
            << "the replaced conversion is handed back";
    }
}

TEST_F(CZelObjectStorageBasePluginTest, Zel2VeskxFillsTheTargetAndKeepsTheConversionMemory) {
    nxatlCComPtr<IZelObject> source = nxzel::CreateZelFrameworkObject("Person");
    // The class comes from the object itself, but the id travels as meta information; without this
    // entry the target could not equal person().
    source->setMetaInfo("id", "42");
    source->setField("name", "Ada");
    source->setField("age", "36");
    CObj target;
    CReport report;
    // No framework is attached in this test. The conversion reads only the source object, unlike
    // Veskx2Zel, which needs a framework to create its result.
    ASSERT_EQ(m_plugin.Zel2Veskx(source, target, report.code, report.text), S_OK)
        << "needs no framework";
    EXPECT_EQ(target, person());
    EXPECT_EQ(report.code, 77u);
    EXPECT_GT(nxzel::Nxzel2VeskxHeldMemory(), 0u) << "clearing is the caller's job";
}

TEST_F(CZelObjectStorageBasePluginTest, Zel2VeskxFailuresReportAndLeaveTheTarget) {
    nxatlCComPtr<IZelObject> badField = nxzel::CreateZelFrameworkObject("Person");
    // A framework object refuses only an empty field name here, so "a,b" is stored and the trouble
    // first shows when the field has to become an attribute.
    badField->setField("a,b", "x");
    // This starting value is only there to be replaced. The block below provokes the same refusal
    // directly on a CObj and keeps that exception, so the expected text follows the real message.
    CVeskxException expectedVeskx(veskx::eVeskxNoError, "");
    try {
        CObj probe;
        probe.setAttribute("a,b", "x");
    } catch (const CVeskxException& e) {
        expectedVeskx = e;
    }
    struct Case {
        const char* what;
        nxatlCComPtr<IZelObject> source;
        std::string text;
    };
    // Both rows give E_FAIL. A null source is reported through the text of a null-pointer
    // exception and not with E_POINTER, which differs from a missing framework in Veskx2Zel.
    const Case cases[] = {
        {"null source", nxatlCComPtr<IZelObject>(), "~ZEL exception 3 (ZEL_NULL_POINTER)"},
        {"field name that is no attribute name", badField, expectedVeskx.ToString().str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target starts with a class and id that neither source has, so even a partly applied
        // conversion would show in the comparison below.
        CObj target("Kept", "1");
        CReport report;
        EXPECT_EQ(m_plugin.Zel2Veskx(c.source, target, report.code, report.text), E_FAIL);
        EXPECT_EQ(target, CObj("Kept", "1"));
        EXPECT_EQ(report.code, nxzel::kZelErrWriteConversion);
        expectReportText(report.text, c.text);
    }
}

TEST_F(CZelObjectStorageBasePluginTest, RemoveObjectRemovesAStoredObject) {
    attachRealFramework();
    CObj stored = person();
    m_store->updateObject(stored);
    CReport report;
    // The object passed in has no attributes although the stored one has two, since class and id
    // are enough to find it.
    EXPECT_EQ(m_plugin.removeObject(CObj("Person", "42"), report.code, report.text), S_OK);
    EXPECT_FALSE(m_store->findObject("Person", "42").has_value());
    EXPECT_EQ(report.code, 77u);
    EXPECT_EQ(report.text, "untouched");
}

TEST_F(CZelObjectStorageBasePluginTest, RemoveObjectFailuresReportTheObject) {
    StrictMock<zeltest::MockZelFramework> framework;
    StrictMock<zeltest::MockZelObjectStoreRef> storeRef;
    StrictMock<zeltest::MockZelObjectStore> store;
    struct Case {
        const char* what;
        std::function<void()> setUp;
        int result;
        unsigned long code;
        std::string text;
    };
    // The expectations have to come before setZelFramework, because the hand-over itself calls
    // getContext and getStoreRef. With withStoreRef false the framework attaches normally but
    // gives an empty store reference.
    auto attachWith = [&](bool withStoreRef) {
        EXPECT_CALL(framework, getContext()).WillOnce(Return(nxatlCComPtr<nxIUnknown>()));
        if (withStoreRef)
            EXPECT_CALL(framework, getStoreRef())
                .WillOnce(refTo<nxzel::IZelObjectStoreRef>(storeRef));
        else
            EXPECT_CALL(framework, getStoreRef())
                .WillOnce(Return(nxatlCComPtr<nxzel::IZelObjectStoreRef>()));
        m_plugin.setZelFramework(nxatlCComPtr<nxzel::IZelFramework>(&framework));
    };
    // The first three rows break the path from framework to store reference to store at each link
    // in turn, and all give E_POINTER with kZelErrNoFramework. The last three reach a store and
    // fail in the removal, which gives E_FAIL with kZelErrRemoval.
    const Case cases[] = {
        {"no framework", [&] { m_plugin.setZelFramework(nullptr); }, E_POINTER,
         nxzel::kZelErrNoFramework, "~no store"},
        {"framework without store reference", [&] { attachWith(false); }, E_POINTER,
         nxzel::kZelErrNoFramework, "~no store"},
        {"store reference without store",
         [&] {
             attachWith(true);
             EXPECT_CALL(storeRef, getStore())
                 .WillOnce(Return(nxatlCComPtr<nxzel::IZelObjectStore>()));
         },
         E_POINTER, nxzel::kZelErrNoFramework, "~no store"},
        {"object not stored",
         [&] {
             attachWith(true);
             EXPECT_CALL(storeRef, getStore()).WillOnce(refTo<nxzel::IZelObjectStore>(store));
             // S_FALSE would pass a plain check for success, so the plugin has to single it out: a
             // missing object becomes E_FAIL, with its class and id in the text.
             EXPECT_CALL(store, removeObject(CObj("Person", "42"))).WillOnce(Return(S_FALSE));
         },
         E_FAIL, nxzel::kZelErrRemoval, "~no stored object class=Person id=42"},
        {"store answers a failure",
         [&] {
             attachWith(true);
             EXPECT_CALL(storeRef, getStore()).WillOnce(refTo<nxzel::IZelObjectStore>(store));
             // The store's own code is not passed on as the result. It appears only in the text,
             // in hexadecimal: E_UNEXPECTED is 0x8000FFFF.
             EXPECT_CALL(store, removeObject(_)).WillOnce(Return(E_UNEXPECTED));
         },
         E_FAIL, nxzel::kZelErrRemoval, "~0x8000FFFF"},
        {"store throws",
         [&] {
             attachWith(true);
             EXPECT_CALL(storeRef, getStore()).WillOnce(refTo<nxzel::IZelObjectStore>(store));
             EXPECT_CALL(store, removeObject(_)).WillOnce(Throw(kZelError));
         },
         E_FAIL, nxzel::kZelErrRemoval, kZelError.getFullDataAsString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row attaches its framework anew or detaches it, so no row depends on what the one
        // before left in the plugin.
        c.setUp();
        CReport report;
        EXPECT_EQ(m_plugin.removeObject(CObj("Person", "42"), report.code, report.text), c.result);
        EXPECT_EQ(report.code, c.code);
        expectReportText(report.text, c.text);
        // The reference gained from getStore has to be given back on every path, including the one
        // where removeObject throws.
        EXPECT_EQ(store.refs(), 0) << "the store was released";
        testing::Mock::VerifyAndClearExpectations(&framework);
        testing::Mock::VerifyAndClearExpectations(&storeRef);
        testing::Mock::VerifyAndClearExpectations(&store);
    }
    // As the mocks end with this test and the plugin does not, its references to the framework and
    // store reference are dropped here.
    m_plugin.setZelFramework(nullptr);
}

TEST_F(CZelObjectStorageBasePluginTest, DetailsNameTheObject) {
    // Starting with "old" shows that the text is replaced, not appended to.
    CZelString details = "old";
    m_plugin.setDetailsProperties(CObj("Person", "42"), details);
    EXPECT_EQ(details, "class=Person id=42");
}

}  // namespace
