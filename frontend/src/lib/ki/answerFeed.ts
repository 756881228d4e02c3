// The pieces of an answer while it streams, for the one view that draws it:
// the view takes each piece as it comes rather than the whole text again.
export class AnswerFeed {
  text = '';
  private listener: ((piece: string) => void) | null = null;

  push(piece: string): void {
    if (piece === '') return;
    this.text += piece;
    this.listener?.(piece);
  }

  // `listener` gets the text so far at once, then every later piece.
  listen(listener: (piece: string) => void): () => void {
    this.listener = listener;
    if (this.text !== '') listener(this.text);
    return () => {
      if (this.listener === listener) this.listener = null;
    };
  }
}
