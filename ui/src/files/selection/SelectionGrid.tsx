// The grid of cards for a folder or several files. Only the rows of cards in view (and a few
// around them) are built, so a selection of thousands of files costs what a screenful does.
import { useRef, useState, type ReactNode } from "react";
import { observeElementRect, useVirtualizer } from "@tanstack/react-virtual";
import { FileGridCard } from "./FileGridCard";

export interface GridCard {
  path: string;
  name: string;
  isFolder: boolean;
}

const COLUMN_MIN_PX = 180;
const GAP_PX = 12;
const PADDING_PX = 16;
const CARD_HEIGHT_PX = 192;
const ROW_PX = CARD_HEIGHT_PX + GAP_PX;

/** Columns of at least 180 px with 12 px gaps in a box of this inner width (padding included). */
export function gridColumns(width: number): number {
  return Math.max(1, Math.floor((width - 2 * PADDING_PX + GAP_PX) / (COLUMN_MIN_PX + GAP_PX)));
}

export interface SelectionGridProps {
  header: string;
  cards: readonly GridCard[];
  /** A tile after the cards (the folder's "+ n more"), or none. */
  trailer?: ReactNode;
  onCardClick: (card: GridCard) => void;
}

export function SelectionGrid({ header, cards, trailer, onCardClick }: SelectionGridProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const columns = gridColumns(width);
  const tiles = cards.length + (trailer ? 1 : 0);
  const virtualizer = useVirtualizer({
    count: Math.ceil(tiles / columns),
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 2,
    paddingStart: PADDING_PX,
    paddingEnd: PADDING_PX - GAP_PX,
    observeElementRect: (instance, cb) =>
      observeElementRect(instance, (rect) => {
        setWidth(rect.width);
        cb(rect);
      }),
  });

  return (
    <div
      className="flex h-[480px] w-[720px] max-w-full flex-col overflow-hidden rounded-lg border border-border bg-card"
      data-testid="selection-grid"
    >
      <div
        className="shrink-0 border-b border-border px-4 py-2 text-sm font-medium"
        data-testid="selection-grid-header"
      >
        {header}
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto" data-testid="selection-grid-body">
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((row) => {
            const first = row.index * columns;
            const rowCards = cards.slice(first, first + columns);
            const withTrailer = trailer && first + columns >= tiles;
            return (
              <div
                key={row.key}
                className="absolute top-0 left-0 grid w-full justify-items-center gap-3 px-4"
                style={{
                  transform: `translateY(${row.start}px)`,
                  gridTemplateColumns: `repeat(${columns}, minmax(${COLUMN_MIN_PX}px, 1fr))`,
                }}
              >
                {rowCards.map((card) => (
                  <FileGridCard key={card.path} {...card} onClick={() => onCardClick(card)} />
                ))}
                {withTrailer && trailer}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
