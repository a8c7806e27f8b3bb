// The scan image set-up of the pipeline control thread.
#pragma once

// Once at start: remembers the image-pipe descriptor and configures the product's image
// set-up. 0 on success.
int sighProductInit(int imagePipe);
