/*
 * Compares two polished random tours and prints what kls_bridge_gpx2 makes of them, with no check
 * beyond a successful init. For each of three pairs, two seeded shuffles of 3000 random points are
 * polished. The edges of both tours are counted, and edges held by only one tour are joined by
 * union-find. It prints the nodes such edges touch, the nodes with four of them and the union-find
 * components, then the bridge's status, component count, parent costs and child cost.
 */
#include <numeric>
#include <map>
#include "../bridge/bridge_fixture.hpp"
#include "common/rng.hpp"
#include "kls/gpx.hpp"
namespace kls_test { namespace {
using namespace kls;
// Fisher-Yates shuffle of 0..n-1 driven by a seeded generator, so one seed always gives the same
// order.
std::vector<std::int32_t> shuf(int n, std::uint64_t seed) {
    std::vector<std::int32_t> v(n); std::iota(v.begin(), v.end(), 0);
    std::uint64_t st = trovane::rng_state_from_seed(seed);
    for (int i = n - 1; i > 0; --i) std::swap(v[i], v[trovane::rng_draw(st, i + 1)]);
    return v;
}
int find(std::vector<int>& p, int x){ while(p[x]!=x) x=p[x]=p[p[x]]; return x; }
TEST_F(BridgeFixture, Probe) {
    const int n = 3000;
    const TestProblem p = random_points(n, 5);
    ASSERT_EQ(init(p, {{"CANDIDATE_SET_TYPE","NEAREST-NEIGHBOR"}}), kBridgeOk) << error_;
    for (int t = 0; t < 3; ++t) {
    auto a0 = shuf(n, 10+2*t), b0 = shuf(n, 11+2*t);
    auto a = polish(a0, p.tour_cost(a0), 0), b = polish(b0, p.tour_cost(b0), 0);
    // union-find over non-shared edges
    std::map<std::pair<int,int>,int> cnt;
    auto add=[&](const std::vector<int>& t){ for (int k=0;k<n;++k){int x=t[k],y=t[(k+1)%n]; cnt[{std::min(x,y),std::max(x,y)}]++;}};
    add(a.tour); add(b.tour);
    std::vector<int> par(n); std::iota(par.begin(),par.end(),0); std::vector<char> touched(n,0);
    int deg4=0; std::vector<int> ncdeg(n,0);
    // A count of 1 marks an edge held by only one of the two tours.
    for (auto& [e,c]: cnt) if (c==1){ touched[e.first]=touched[e.second]=1; ncdeg[e.first]++; ncdeg[e.second]++; par[find(par,e.first)]=find(par,e.second);}
    int comps=0, m=0; for(int i=0;i<n;++i){ if(touched[i]){++m; if(find(par,i)==i) ++comps;} if(ncdeg[i]==4) ++deg4;}
    std::vector<std::int32_t> out(n); std::int64_t cost; std::uint64_t k;
    int st = kls_bridge_gpx2(a.tour.data(), b.tour.data(), n, a.cost, b.cost, out.data(), &cost, &k, error_, sizeof error_);
    printf("status %d m %d deg4 %d uf-comps %d gpx2-comps %llu costs %lld %lld child %lld\n", st, m, deg4, comps, (unsigned long long)k, (long long)a.cost, (long long)b.cost, (long long)cost);
    }
}
}}
