// The key of a dereference request: a field path, kept as an object and as text, and a result set.
#pragma once

#include "nxzelclient/CZelFieldPath.h"
#include "nxzelclient/CZelString.h"
#include "zelPlatformApi.h"

namespace nxzel {

// Holds the field path twice, as an object and as text, so that callers can
// have either form without converting. The text is the path's serialize,
// except after construction from a text, which keeps that text exactly as
// given (the two may then differ, for example in spaces around elements). A
// plain value; every member is defined and exported by the module. Failures
// of the field-path and string operations (a text that does not parse among
// them) propagate unchanged. One thread at a time.
class ZEL_PLATFORM_API CZelDereferenceRequestKey {
  public:
    // Empty path, empty text, empty result set.
    CZelDereferenceRequestKey();
    CZelDereferenceRequestKey(const CZelDereferenceRequestKey& other);
    // Copies path; the text is path's serialize.
    CZelDereferenceRequestKey(const CZelFieldPath& path, const CZelString& resultSet);
    // Parses pathText into the path and keeps pathText itself as the text.
    CZelDereferenceRequestKey(const CZelString& pathText, const CZelString& resultSet);
    // Destroys the result set, the text and the path, in that order.
    ~CZelDereferenceRequestKey();

    // Assigns the path, the text and the result set, in that order.
    CZelDereferenceRequestKey& operator=(const CZelDereferenceRequestKey& other);
    // The same three assignments as operator=.
    void init(const CZelDereferenceRequestKey& other);

    // The key's own path object: valid while the key lives, and it reflects
    // later setFieldPath calls.
    const CZelFieldPath& getFieldPath() const;
    const CZelString getFieldPathAsString() const;
    CZelString getResultSet() const;

    // Replaces the path and sets the text to path's serialize.
    void setFieldPath(const CZelFieldPath& path);
    // Parses pathText into the path, then sets the text to the new path's
    // serialize (not to pathText). If parsing fails nothing changes; if
    // serialize fails, the path is already the new one and the text the old.
    void setFieldPath(CZelString pathText);

  private:
    CZelFieldPath m_fieldPath;
    CZelString m_fieldPathAsString;
    CZelString m_resultSet;
};

}  // namespace nxzel
