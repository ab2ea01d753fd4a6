#pragma once
// The network of the registrar tests with node processes: a boot node, one or two
// registrars (their first start makes the Kad id the operator names) and plain
// nodes, all on loopback addresses of one subnet.
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DbNodeTest.h"
#include "TestNode.h"
#include "core/tests/TempFolder.h"

namespace db_node_test {

// The boot node k at SUBNET.1, registrars from SUBNET.2
// on, and plain nodes after them: five nodes, enough for a healthy Kad network.
class RegistrarNetwork {
public:
    explicit RegistrarNetwork(std::string subnet) : m_subnet(std::move(subnet)) {}

    // The boot node, and the first start of each of the `registrars` (SUBNET.2 on),
    // which makes its Kad id: what the operator names as the registrar before
    // turning its database on. False with a failure added.
    bool StartBoot(int registrars) {
        if (!m_k.Start(m_folderK.Path(), node_test::NodeOptions{Host(1), "udp"})) {
            ADD_FAILURE() << m_k.Output();
            return false;
        }
        m_boot = "udp://" + Host(1) + ":" + std::to_string(m_k.UdpPort());
        for (int i = 0; i < registrars; ++i) {
            const auto id = FirstStartId(RegistrarFolder(i), Options(2 + i));
            if (!id)
                return false;
            m_registrarIds.at(size_t(i)) = *id;
        }
        return true;
    }

    // Registrar i's data folder and Kad id, and its channel database (the SQLite file
    // of its data folder).
    const std::filesystem::path& RegistrarFolder(int i) const { return m_registrarFolders.at(size_t(i)).Path(); }
    const NodeId& RegistrarId(int i) const { return m_registrarIds.at(size_t(i)); }
    std::u16string Database(int i) const {
        return SqliteFile(RegistrarFolder(i) / "config" / "channels.db");
    }

    // The address SUBNET.n.
    std::string Host(int n) const { return m_subnet + std::to_string(n); }

    // A node at SUBNET.n that boots from k, with the further switches `more`.
    node_test::NodeOptions Options(int n, std::vector<std::string> more = {}) const {
        std::vector<std::string> switches = {"--kad-boot", m_boot};
        switches.insert(switches.end(), more.begin(), more.end());
        return node_test::NodeOptions{Host(n), "udp", std::move(switches)};
    }

    // A registrar's switches: its database on, the `more` given, and the update
    // queues' quick passes.
    std::vector<std::string> QuickRegistrarSwitches(std::vector<std::string> more = {}) const {
        std::vector<std::string> switches = {"--database", "yes"};
        switches.insert(switches.end(), more.begin(), more.end());
        for (const std::string& quick : QuickPassSwitches())
            switches.push_back(quick);
        return switches;
    }

    // Registrar 0 with its database on, the update queues' quick passes and the
    // switches `more`, then three plain nodes; false with a failure added.
    bool StartRegistrarAndPlain(node_test::TestNode& registrar, std::vector<std::string> more = {}) {
        if (!registrar.Start(RegistrarFolder(0), Options(2, QuickRegistrarSwitches(std::move(more))))) {
            ADD_FAILURE() << registrar.Output();
            return false;
        }
        return StartPlain(3, 3);
    }

    // `count` plain nodes from SUBNET.first on; false with a failure added.
    bool StartPlain(int first, int count) {
        for (int i = 0; i < count; ++i) {
            Plain& other = m_plain.at(size_t(i));
            if (!other.node.Start(other.folder.Path(), Options(first + i))) {
                ADD_FAILURE() << other.node.Output();
                return false;
            }
        }
        return true;
    }
    node_test::TestNode& PlainNode(int i) { return m_plain.at(size_t(i)).node; }

private:
    struct Plain {
        TempFolder folder;
        node_test::TestNode node;
    };
    std::string m_subnet;
    std::string m_boot;
    TempFolder m_folderK;
    node_test::TestNode m_k;
    std::array<TempFolder, 2> m_registrarFolders;
    std::array<NodeId, 2> m_registrarIds;
    std::array<Plain, 3> m_plain;
};

} // namespace db_node_test
