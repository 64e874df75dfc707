# Sparse matrices, the host partition and its exchanges.

kirvo_add_mpi_test(numerics_sparse_matrix_test SOURCES SparseMatrixTest.cpp LIBS kirvo_numerics)
kirvo_numerics_shm_check(numerics_sparse_matrix_test)

kirvo_add_mpi_test(numerics_sparse_share_test SOURCES ParallelShareTest.cpp FemExchangeTest.cpp
                   LIBS kirvo_numerics)
kirvo_numerics_shm_check(numerics_sparse_share_test)
