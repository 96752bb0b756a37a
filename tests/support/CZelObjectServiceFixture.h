// The object service fixture: the built module's service on a scratch SQLite file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/CZelObjectService.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelScratchFolder.h"

namespace zeltest {

// Each test has a service of its own on the built module and a database
// file, objects.db, in a scratch folder; the file is made by the first put.
class CZelObjectServiceFixture : public ::testing::Test {
  protected:
    // The settings of a call on the test's database, its notices dropped.
    nxzel::host::CZelServiceSettings settings(
        nxzel::host::EZelStoragePlugin plugin = nxzel::host::EZelStoragePlugin::eFastPass) const {
        nxzel::host::CZelServiceSettings settings;
        settings.m_database = m_path;
        settings.m_databaseOptions.m_notice = [](const std::string&) {};
        settings.m_plugin = plugin;
        return settings;
    }

    CZelScratchFolder m_scratch;
    std::string m_path = m_scratch.file("objects.db");
    nxzel::host::CZelObjectService m_service{kModulePath};
};

}  // namespace zeltest
