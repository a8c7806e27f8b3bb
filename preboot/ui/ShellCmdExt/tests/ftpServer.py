# The FTP test's server: a pyftpdlib server on the listening socket handed in as fd 3, one user
# with every right over DIR, and a banner long enough to go out as a multi-line reply.
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

directory, user, password = sys.argv[1:4]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, directory, perm="elradfmw")
FTPHandler.authorizer = authorizer
FTPHandler.banner = "test server ready" + " " * 60 + "\r\n   a continuation line without a code\r\n"
FTPHandler.permit_foreign_addresses = False
sock = socket.socket(fileno=3)
FTPServer(sock, FTPHandler).serve_forever()
