// libZVK.so: the card firmware's libraries linked as one shared library (CMakeLists.txt).
