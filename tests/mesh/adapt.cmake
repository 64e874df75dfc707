# Adaptive boundary meshing, layer extrusion, the layered mesh rewrite and the mesh rebuild.
kirvo_add_test(mesh_adapt_test SOURCES AdaptTest.cpp LIBS kirvo_model kirvo_test_fixtures)
kirvo_add_mpi_test(mesh_adapt_mpi_test SOURCES AdaptMpiTest.cpp
                   LIBS kirvo_model kirvo_test_fixtures)
