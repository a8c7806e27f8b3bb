// Between the pipe tags and the image tickets of this library.
#pragma once

void pitForgetTickets();
