// Counting fakes and count readers shared by the framework-class tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "CZelClient.h"
#include "CZelVectObjectContainer.h"
#include "nxsrvis/nxatlCComObjectRoot.h"
#include "nxzelclient/IZelObject.h"

namespace zelframeworktest {

// The reference count kept in an object root.
inline long refCount(const nxatlCComObjectRootBase& root) {
    return root.m_dwRef;
}

// A framework object that counts its references, its AddRef and Release
// calls, and its live instances; the last Release deletes it.
class CCountingObject final : public nxzel::IZelObject {
  public:
    static inline int s_live = 0;

    CCountingObject() { ++s_live; }
    CCountingObject(const CCountingObject&) = delete;
    CCountingObject& operator=(const CCountingObject&) = delete;

    nxRESULT QueryInterface(const tag_nxGUID&, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override {
        ++m_addRefs;
        return static_cast<unsigned long>(++m_count);
    }
    unsigned long Release() override {
        ++m_releases;
        const long count = --m_count;
        if (count == 0)
            delete this;
        return static_cast<unsigned long>(count);
    }

    long count() const { return m_count; }
    int addRefs() const { return m_addRefs; }
    int releases() const { return m_releases; }
    // Runs first in the destructor, while the object is still whole.
    void onDestroy(std::function<void()> hook) { m_onDestroy = std::move(hook); }

    nxzel::CZelString getClassName() const override { return "Counting"; }
    void setField(const nxzel::CZelString&, const nxzel::CZelString&) override {}
    bool hasField(const nxzel::CZelString&) const override { return false; }
    nxzel::CZelString getField(const nxzel::CZelString&) const override { return {}; }
    std::vector<nxzel::CZelNameValue> getFields() const override { return {}; }
    void setMetaInfo(const nxzel::CZelString&, const nxzel::CZelString&) override {}
    bool hasMetaInfo(const nxzel::CZelString&) const override { return false; }
    nxzel::CZelString getMetaInfo(const nxzel::CZelString&) const override { return {}; }
    std::vector<nxzel::CZelNameValue> getMetaInfos() const override { return {}; }
    nxatlCComPtr<nxzel::IZelObjectXmlView> getXmlView() override { return {}; }

  private:
    ~CCountingObject() {
        if (m_onDestroy)
            m_onDestroy();
        --s_live;
    }

    std::function<void()> m_onDestroy;
    long m_count = 0;
    int m_addRefs = 0;
    int m_releases = 0;
};

// A vector container that counts its live instances.
class CCountedVectContainer final : public nxzel::CZelVectObjectContainer {
  public:
    static inline int s_live = 0;

    CCountedVectContainer() { ++s_live; }
    ~CCountedVectContainer() override { --s_live; }
};

// A client that counts its live instances.
class CCountedClient final : public nxzel::CZelClient {
  public:
    static inline int s_live = 0;

    CCountedClient() { ++s_live; }
    ~CCountedClient() override { --s_live; }
};

// Checks that every counted fake made during a test is gone by its end.
class CLiveInstancesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_objectsAtStart = CCountingObject::s_live;
        m_containersAtStart = CCountedVectContainer::s_live;
    }
    void TearDown() override {
        EXPECT_EQ(CCountingObject::s_live, m_objectsAtStart) << "framework objects left alive";
        EXPECT_EQ(CCountedVectContainer::s_live, m_containersAtStart)
            << "vector containers left alive";
    }

    // A new container holding the one reference of the returned pointer.
    static nxatlCComPtr<nxzel::CZelVectObjectContainer> newContainer() {
        return nxatlCComPtr<nxzel::CZelVectObjectContainer>(new CCountedVectContainer());
    }
    static nxatlCComPtr<nxzel::IZelVectObjectContainer> newContainerInterface() {
        return nxzel::CZelVectObjectContainer::castToInterface(newContainer());
    }
    static nxatlCComPtr<CCountingObject> newObject() {
        return nxatlCComPtr<CCountingObject>(new CCountingObject());
    }

  private:
    int m_objectsAtStart = 0;
    int m_containersAtStart = 0;
};

// The count of a vector container reached through its interface.
inline long refCount(nxzel::IZelVectObjectContainer* container) {
    return refCount(*dynamic_cast<nxzel::CZelVectObjectContainer*>(container));
}

}  // namespace zelframeworktest
