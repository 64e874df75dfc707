# The engine with every user action and tally (flux tables, 10^3 surface triangles) against
# the bare engine in the same run.
kirvo_add_bench(bench_transport_tallies SOURCES ../bench/TransportTallyBench.cpp
                ../tests/fixtures/MeshFixtures.cpp LIBS kirvo_radiation)
