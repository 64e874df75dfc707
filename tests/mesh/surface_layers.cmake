# Surface-charging layers on coated plates.
kirvo_add_test(mesh_surface_layers_test SOURCES SurfaceLayersTest.cpp
               LIBS kirvo_model kirvo_test_fixtures)
