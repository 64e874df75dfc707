# Point location: the cell index against the climb on tetrahedron, wedge and hexahedron meshes.
kirvo_add_test(numerics_location_test SOURCES PointLocationTest.cpp TetBlock.cpp LIBS kirvo_numerics)
