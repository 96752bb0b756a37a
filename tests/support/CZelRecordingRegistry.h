// A registry backend for tests that logs every call and answers each one as the test has arranged.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nxsrvis/srvRegistryBackend.h"

namespace zeltest {

// Keeps its records in memory. Each call is logged as one line ("putClass
// {...} CLSID InprocServer /path", "putInterface {...} Name", "removeClass
// {...} CLSID InprocServer", "removeInterface {...}", "findClass ...",
// "listClasses", "listInterfaces"). The first arranged answer whose prefix
// starts the line decides the call's result: a negative one fails the call
// with a message and changes nothing, any other is returned after the call
// has done its work. Calls without an arranged answer succeed. A copy
// starts with the records, log and answers of the original.
class CZelRecordingRegistry : public IsrvRegistryBackend {
  public:
    using CClassKey = std::tuple<std::string, std::string, std::string>;  // clsid, path, entry

    std::vector<std::string> m_log;
    std::map<CClassKey, std::string> m_classes;
    std::map<std::string, std::string> m_interfaces;

    // An empty prefix answers every call. A failed call's message names the
    // call, unless message gives the text (which may be empty: the registry
    // then writes its own).
    void answer(std::string prefix, nxRESULT result,
                std::optional<std::string> message = std::nullopt) {
        m_answers.push_back({std::move(prefix), result, std::move(message)});
    }
    // Forgets every arranged answer; the records and the log stay.
    void clearAnswers() { m_answers.clear(); }

    std::string location() const override { return "recording-registry"; }

    nxRESULT putClass(const srvClassRecord& r, std::string& error) override {
        nxRESULT hr = arranged("putClass " + r.clsidText + " " + r.classPath + " " +
                                   r.inprocServer + " " + r.modulePath,
                               error);
        if (NX_SUCCEEDED(hr))
            m_classes[{r.clsidText, r.classPath, r.inprocServer}] = r.modulePath;
        return hr;
    }
    nxRESULT removeClass(const std::string& classPath, const std::string& clsidText,
                         const std::string& inprocServer, std::string& error) override {
        nxRESULT hr =
            arranged("removeClass " + clsidText + " " + classPath + " " + inprocServer, error);
        if (NX_FAILED(hr))
            return hr;
        return m_classes.erase({clsidText, classPath, inprocServer}) ? hr : S_FALSE;
    }
    nxRESULT findClass(const std::string& classPath, const std::string& clsidText,
                       const std::string& inprocServer, std::string& modulePath,
                       std::string& error) override {
        nxRESULT hr =
            arranged("findClass " + clsidText + " " + classPath + " " + inprocServer, error);
        if (NX_FAILED(hr))
            return hr;
        auto it = m_classes.find({clsidText, classPath, inprocServer});
        if (it == m_classes.end())
            return S_FALSE;
        modulePath = it->second;
        return hr;
    }
    nxRESULT listClasses(std::vector<srvClassRecord>& records, std::string& error) override {
        nxRESULT hr = arranged("listClasses", error);
        if (NX_FAILED(hr))
            return hr;
        records.clear();
        for (const auto& [key, path] : m_classes)
            records.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), path});
        return hr;
    }
    nxRESULT putInterface(const srvInterfaceRecord& r, std::string& error) override {
        nxRESULT hr = arranged("putInterface " + r.iidText + " " + r.name, error);
        if (NX_SUCCEEDED(hr))
            m_interfaces[r.iidText] = r.name;
        return hr;
    }
    nxRESULT removeInterface(const std::string& iidText, std::string& error) override {
        nxRESULT hr = arranged("removeInterface " + iidText, error);
        if (NX_FAILED(hr))
            return hr;
        return m_interfaces.erase(iidText) ? hr : S_FALSE;
    }
    nxRESULT listInterfaces(std::vector<srvInterfaceRecord>& records, std::string& error) override {
        nxRESULT hr = arranged("listInterfaces", error);
        if (NX_FAILED(hr))
            return hr;
        records.clear();
        for (const auto& [iid, name] : m_interfaces)
            records.push_back({iid, name});
        return hr;
    }

  private:
    nxRESULT arranged(std::string call, std::string& error) {
        const CArrangedAnswer* chosen = nullptr;
        for (const CArrangedAnswer& each : m_answers) {
            if (call.compare(0, each.m_prefix.size(), each.m_prefix) == 0) {
                chosen = &each;
                break;
            }
        }
        const nxRESULT result = chosen ? chosen->m_result : S_OK;
        if (NX_FAILED(result)) {
            error = chosen->m_message ? *chosen->m_message
                                      : "recording-registry: arranged failure of " + call;
        }
        m_log.push_back(std::move(call));
        return result;
    }

    struct CArrangedAnswer {
        std::string m_prefix;
        nxRESULT m_result;
        std::optional<std::string> m_message;
    };
    std::vector<CArrangedAnswer> m_answers;
};

}  // namespace zeltest
