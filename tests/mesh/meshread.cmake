# Mesh readers, boundary matching, node topology, node maps and volume boundaries.
kirvo_add_test(mesh_read_test SOURCES MeshReadTest.cpp LIBS kirvo_model kirvo_test_fixtures)
kirvo_add_test(mesh_topology_test SOURCES MeshTopologyTest.cpp MeshFixtureChecksTest.cpp
               LIBS kirvo_model kirvo_test_fixtures)
kirvo_add_mpi_test(mesh_read_mpi_test SOURCES MeshReadMpiTest.cpp
                   LIBS kirvo_model kirvo_test_fixtures)
