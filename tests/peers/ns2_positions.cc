// The ns-3 side of the ns-2 export's test: ns-3's own Ns2MobilityHelper moves N nodes by an ns-2
// mobility file, and the positions it gives them are printed at the times asked for.
// usage: ns2_positions FILE N T...   prints "T NODE X Y" per node and time (or "T NODE none")
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ns3/core-module.h"
#include "ns3/mobility-module.h"

namespace {

constexpr int EXIT_USAGE = 2;

void printPositions(ns3::NodeContainer nodes) {
    double now = ns3::Simulator::Now().GetSeconds();
    for (uint32_t i = 0; i < nodes.GetN(); ++i) {
        ns3::Ptr<ns3::MobilityModel> mobility = nodes.Get(i)->GetObject<ns3::MobilityModel>();
        if (!mobility) {
            std::printf("%.17g %u none\n", now, i);
            continue;
        }
        ns3::Vector position = mobility->GetPosition();
        std::printf("%.17g %u %.17g %.17g\n", now, i, position.x, position.y);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE N T...\n", argv[0]);
        return EXIT_USAGE;
    }
    ns3::NodeContainer nodes;
    nodes.Create(static_cast<uint32_t>(std::atoi(argv[2])));
    ns3::Ns2MobilityHelper mobility(argv[1]);
    mobility.Install();
    for (int arg = 3; arg < argc; ++arg)
        ns3::Simulator::Schedule(ns3::Seconds(std::atof(argv[arg])), &printPositions, nodes);
    ns3::Simulator::Run();
    ns3::Simulator::Destroy();
    return 0;
}
