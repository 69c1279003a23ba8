// vorn_portgen: checks every port table of the build and writes the bundles'
// Turtle, manifests and plug-in lists, and the generated port headers.
//
//   vorn_portgen --source-dir DIR --header-dir DIR --bundle NAME=TTLDIR ...
//
// A bundle named on the command line that has no plug-ins still gets its schema,
// an empty manifest and an empty list. Files are rewritten only when their
// contents change, so an unchanged table rebuilds nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/portgen/HeaderWriter.h"
#include "framework/portgen/Registry.h"
#include "framework/portgen/TurtleWriter.h"
#include "framework/portgen/Validate.h"

namespace fs = std::filesystem;
using namespace vorn::portgen;

namespace {

bool WriteIfChanged(const fs::path& path, const std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (in)
    {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == text)
            return true;
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string RelativeInclude(const std::string& header, const fs::path& sourceDir)
{
    fs::path h = fs::weakly_canonical(header);
    fs::path rel = h.lexically_relative(fs::weakly_canonical(sourceDir));
    if (rel.empty() || rel.string().starts_with(".."))
        return h.string();
    return rel.generic_string();
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path sourceDir, headerDir;
    std::vector<std::pair<std::string, fs::path>> bundleDirs;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
            {
                std::cerr << "vorn_portgen: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--source-dir")
            sourceDir = next();
        else if (a == "--header-dir")
            headerDir = next();
        else if (a == "--bundle")
        {
            std::string v = next();
            auto eq = v.find('=');
            if (eq == std::string::npos)
            {
                std::cerr << "vorn_portgen: --bundle takes NAME=DIR\n";
                return 2;
            }
            bundleDirs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
        else
        {
            std::cerr << "vorn_portgen: unknown argument " << a << "\n";
            return 2;
        }
    }

    // Group the collected plug-ins by bundle, keeping the include order.
    std::vector<BundlePlugins> bundles;
    for (auto& [name, dir] : bundleDirs)
        bundles.push_back(BundlePlugins{name, {}});
    std::map<const PortTable*, std::string> tables;  // table -> its header
    std::map<const PortTable*, bool> tableState;     // table -> a plug-in using it has state
    for (const Entry& e : Entries())
    {
        BundlePlugins* b = nullptr;
        for (auto& x : bundles)
            if (x.bundle == e.bundle)
                b = &x;
        if (!b)
        {
            std::cerr << "vorn_portgen: no output folder for bundle '" << e.bundle << "'\n";
            return 2;
        }
        b->plugins.push_back(e.plugin);
        tables.emplace(&e.plugin->table, e.header);
        tableState[&e.plugin->table] = tableState[&e.plugin->table] || e.plugin->hasState;
    }

    std::vector<std::string> findings = ValidateBundles(bundles);
    // Two tables may not write the same generated header.
    std::set<std::string> tableNames;
    for (auto& [table, header] : tables)
    {
        if (table->name && !tableNames.insert(std::string(table->name) + "Ports").second)
            findings.push_back(std::string("port table name '") + table->name + "' is used by two tables");
        if (table->baseClass && !tableNames.insert(table->baseClass).second)
            findings.push_back(std::string("generated base name '") + table->baseClass + "' is used twice");
    }
    if (!findings.empty())
    {
        for (auto& f : findings)
            std::cerr << "vorn_portgen: error: " << f << "\n";
        std::cerr << "vorn_portgen: " << findings.size() << " error(s) in the port tables\n";
        return 1;
    }

    bool ok = true;
    for (std::size_t i = 0; i < bundles.size(); ++i)
    {
        const fs::path& dir = bundleDirs[i].second;
        const auto& plugins = bundles[i].plugins;
        std::set<std::string> written{"manifest.ttl.in", "vornkit.ttl", "plugins.tsv", "controls.tsv"};
        ok &= WriteIfChanged(dir / "manifest.ttl.in", ManifestTurtle(plugins));
        ok &= WriteIfChanged(dir / "vornkit.ttl", SchemaTurtle());
        ok &= WriteIfChanged(dir / "plugins.tsv", PluginList(plugins));
        ok &= WriteIfChanged(dir / "controls.tsv", TurnableControlList(plugins));
        for (const Plugin* p : plugins)
        {
            written.insert(TurtleFileName(*p));
            ok &= WriteIfChanged(dir / TurtleFileName(*p), PluginTurtle(*p));
        }
        // A plug-in that left the build takes its Turtle with it.
        for (auto& f : fs::directory_iterator(dir))
            if (f.path().extension() == ".ttl" && !written.count(f.path().filename().string()))
                fs::remove(f.path());
    }
    std::set<std::string> headers;
    for (auto& [table, header] : tables)
    {
        headers.insert(std::string(table->name) + "Ports.h");
        ok &= WriteIfChanged(headerDir / (std::string(table->name) + "Ports.h"),
                             PortHeader(*table, RelativeInclude(header, sourceDir)));
        if (table->baseClass)
        {
            headers.insert(std::string(table->baseClass) + ".h");
            ok &= WriteIfChanged(headerDir / (std::string(table->baseClass) + ".h"),
                                 BaseHeader(*table, tableState[table]));
        }
    }
    // Headers of tables that left the build go with them.
    if (fs::is_directory(headerDir))
        for (auto& f : fs::directory_iterator(headerDir))
            if (f.path().extension() == ".h" && !headers.count(f.path().filename().string()))
                fs::remove(f.path());
    if (!ok)
    {
        std::cerr << "vorn_portgen: could not write every output file\n";
        return 1;
    }
    return 0;
}
